// A Wayland session shows no client the keys typed into other windows: the hotkey reaches the
// utility as commands that the compositor's own bindings run (talvane-helper --start, --stop,
// --toggle, --cancel). This monitor hears nothing and says once how to bind them.
#pragma once

#include <functional>

#include "platform/key_monitor.h"

namespace talvane {

class CommandsOnlyKeyMonitor final : public KeyMonitor {
 public:
  void install(std::function<void(const KeyboardEvent&)> handler) override;
};

}  // namespace talvane
