#include "x11_state.h"

#include "platform/linux/x11_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace talvane::testing {

std::vector<unsigned long> keyboard_mapping() {
  auto display = open_display();
  if (!display)
    return {};
  Display* dpy = display->get();
  int min_code = 0;
  int max_code = 0;
  XDisplayKeycodes(dpy, &min_code, &max_code);
  int per_keycode = 0;
  KeySym* symbols = XGetKeyboardMapping(dpy, static_cast<KeyCode>(min_code),
                                        max_code - min_code + 1, &per_keycode);
  if (symbols == nullptr)
    return {};
  std::vector<unsigned long> mapping(
      symbols, symbols + static_cast<std::size_t>((max_code - min_code + 1) * per_keycode));
  XFree(symbols);
  return mapping;
}

void mark_no_window_active() {
  auto display = open_display();
  if (!display)
    return;
  Display* dpy = display->get();
  const unsigned long none = 0;
  XChangeProperty(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False),
                  XA_WINDOW, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&none), 1);
  XSync(dpy, False);
}

}  // namespace talvane::testing
