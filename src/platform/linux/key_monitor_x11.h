// System-wide key events from XInput 2 raw events on the root window: every key press and
// release reaches us whichever window has the focus, without grabbing or swallowing anything.
#pragma once

#include <functional>
#include <memory>
#include <set>

#include "platform/key_monitor.h"
#include "platform/linux/key_translation.h"
#include "platform/linux/x11_window.h"

class QSocketNotifier;

namespace talvane {

class X11KeyMonitor final : public KeyMonitor {
 public:
  // Main thread, with a running Qt application: the connection's socket is watched by its loop.
  // Fails when the display cannot be opened or lacks XInput 2.
  static Result<std::unique_ptr<X11KeyMonitor>> open();
  ~X11KeyMonitor() override;

  void install(std::function<void(const KeyboardEvent&)> handler) override;

 private:
  X11KeyMonitor(DisplayHandle display, int xi_opcode);
  void drain();

  DisplayHandle display_;
  int xi_opcode_;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::function<void(const KeyboardEvent&)> handler_;
  ModifierSet modifiers_down_;
  std::set<int> keys_down_;  // X key codes, to tell a repeat from a new press
};

}  // namespace talvane
