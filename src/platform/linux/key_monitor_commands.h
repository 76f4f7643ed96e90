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
  // `tell_user` hears, once, which key the desktop gave the shortcut or what to do without one.
  explicit CommandsOnlyKeyMonitor(ShortcutNotice tell_user) : tell_user_(std::move(tell_user)) {}

  // Main thread: asks the portal for the shortcut, or says once how to bind the commands.
  void install(std::function<void(const KeyboardEvent&)> handler) override;

 private:
  ShortcutNotice tell_user_;
  std::unique_ptr<GlobalShortcutsPortal> portal_;
};

}  // namespace talvane
