#include "platform/linux/key_events_xtest.h"

#include <utility>
#include <vector>

#include "core/dictation/hold_state.h"
#include "core/log/log.h"
#include "platform/linux/terminal_classes.h"
#include "platform/linux/x11_window.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace talvane {
namespace {

// The macOS keys the paste sequence uses.
constexpr std::uint16_t kMacV = 9;
constexpr std::uint16_t kMacCommand = 55;
constexpr std::uint16_t kMacControl = 59;

// One XTest key change.
struct XKey {
  KeyCode code;
  bool down;
};

class XTestEvent final : public PostableKeyEvent {
 public:
  XTestEvent(Display* display, std::vector<XKey> keys)
      : display_(display), keys_(std::move(keys)) {}

  // XTest injects into the server's one input stream, which already reaches the process that
  // has the focus; a second, per-process copy would type the key twice. So nothing is done here.
  void post_to_process(std::int32_t) override {}

  void post_to_system() override {
    for (const XKey& key : keys_)
      XTestFakeKeyEvent(display_, key.code, key.down, CurrentTime);
    XFlush(display_);
  }

 private:
  Display* display_;
  std::vector<XKey> keys_;
};

// Our own Control and Shift presses are seen by the key monitor like any other key; taking the
// side the hold-to-talk key is not on keeps them from starting a recording.
KeySym control_keysym() {
  return HOTKEY.get() == Hotkey::LeftControl ? XK_Control_R : XK_Control_L;
}
KeySym shift_keysym() {
  return HOTKEY.get() == Hotkey::LeftShift ? XK_Shift_R : XK_Shift_L;
}

class XTestSource final : public KeyEventSource {
 public:
  XTestSource(DisplayHandle display, bool terminal)
      : display_(std::move(display)),
        terminal_(terminal),
        control_(XKeysymToKeycode(display_.get(), control_keysym())),
        shift_(XKeysymToKeycode(display_.get(), shift_keysym())),
        v_(XKeysymToKeycode(display_.get(), XK_v)) {}

  std::unique_ptr<PostableKeyEvent> make_event(const SyntheticKey& key) override {
    std::vector<XKey> keys;
    switch (key.key_code) {
      case kMacControl:  // the releases that clear a Control still held from the hotkey
        if (!key.down && control_ != 0)
          keys.push_back({control_, false});
        break;
      case kMacCommand:  // Command is Control here, with Shift for terminals
        if (control_ == 0 || (terminal_ && shift_ == 0))
          break;
        if (key.down) {
          keys.push_back({control_, true});
          if (terminal_)
            keys.push_back({shift_, true});
        } else {
          if (terminal_)
            keys.push_back({shift_, false});
          keys.push_back({control_, false});
        }
        break;
      case kMacV:
        if (v_ != 0)
          keys.push_back({v_, key.down});
        break;
      default:
        break;
    }
    if (keys.empty())
      return nullptr;
    return std::make_unique<XTestEvent>(display_.get(), std::move(keys));
  }

 private:
  DisplayHandle display_;
  bool terminal_;
  KeyCode control_;
  KeyCode shift_;
  KeyCode v_;
};

}  // namespace

std::unique_ptr<KeyEventSource> XTestKeyEvents::create_source() {
  auto display = open_display();
  if (!display) {
    logger(kLogPaste)->warn("{}", display.error());
    return nullptr;
  }
  Display* dpy = display->get();
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (!XTestQueryExtension(dpy, &event_base, &error_base, &major, &minor)) {
    logger(kLogPaste)->warn("the X server has no XTest extension");
    return nullptr;
  }
  bool terminal = false;
  if (auto window = active_window(dpy)) {
    if (auto wm_class = window_class(dpy, *window)) {
      terminal = is_terminal_class(wm_class->instance) || is_terminal_class(wm_class->class_name);
    }
  }
  return std::make_unique<XTestSource>(std::move(display).value(), terminal);
}

}  // namespace talvane
