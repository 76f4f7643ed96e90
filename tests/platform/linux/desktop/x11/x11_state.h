// Reading and changing the X server's state directly, as the window manager or the user's
// tools would. Xlib's headers stay in the .cc file (its macros clash with our names).
#pragma once

#include <vector>

namespace talvane::testing {

// The core keyboard map of $DISPLAY, every keycode's symbols in order.
std::vector<unsigned long> keyboard_mapping();

// Sets the root window's _NET_ACTIVE_WINDOW to None, as a window manager does when the desktop
// itself has the focus.
void mark_no_window_active();

}  // namespace talvane::testing
