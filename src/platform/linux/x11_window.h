// Small Xlib helpers shared by the workspace and the paste keys: a private connection and the
// window properties that name the front application. Xlib's own headers stay in the .cc files
// (its macros clash with our names and Qt's).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/base/error.h"

struct _XDisplay;

namespace talvane {

using XWindowId = unsigned long;  // Xlib's Window

struct DisplayCloser {
  void operator()(_XDisplay* display) const;
};
using DisplayHandle = std::unique_ptr<_XDisplay, DisplayCloser>;

// A new connection to $DISPLAY. X protocol errors on our connections (a window that has gone)
// are reported through return values, never by ending the process.
Result<DisplayHandle> open_display();

// The window the window manager calls active, if any.
std::optional<XWindowId> active_window(_XDisplay* display);
// _NET_WM_PID, if the window sets it.
std::optional<std::int32_t> window_pid(_XDisplay* display, XWindowId window);

struct WmClass {
  std::string instance;
  std::string class_name;
};
std::optional<WmClass> window_class(_XDisplay* display, XWindowId window);
// WM_CLASS's class name, or _NET_WM_NAME when the window has none; empty if neither.
std::string window_app_name(_XDisplay* display, XWindowId window);
// The first client window of `pid` in the window manager's _NET_CLIENT_LIST.
std::optional<XWindowId> find_client_window(_XDisplay* display, std::int32_t pid);

// Whether the keyboard focus is on `window` or inside it. The window manager may name a window
// active before the server has moved the focus there: keys sent meanwhile go to the old one.
bool has_input_focus(_XDisplay* display, XWindowId window);

// Asks the window manager to activate `window` as a pager would (source indication 2); false
// when the request could not be sent. It takes effect later, when the window manager acts on it.
bool request_activation(_XDisplay* display, XWindowId window);

}  // namespace talvane
