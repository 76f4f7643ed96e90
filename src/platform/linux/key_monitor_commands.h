// A Wayland session shows no client the keys typed into other windows. The hotkey reaches the
// utility through the desktop's GlobalShortcuts portal where the session bus offers one, and
// always as the commands that the compositor's own bindings can run (talvane-helper --start,
// --stop, --toggle, --cancel). This monitor itself hears no key.
#pragma once

#include <functional>
#include <memory>

#include "platform/key_monitor.h"
#include "platform/linux/global_shortcuts_portal.h"

namespace talvane {

class CommandsOnlyKeyMonitor final : public KeyMonitor {
 public:
  // Main thread: asks the portal for the shortcut, or says once how to bind the commands.
  void install(std::function<void(const KeyboardEvent&)> handler) override;

 private:
  std::unique_ptr<GlobalShortcutsPortal> portal_;
};

}  // namespace talvane
