#include "platform/linux/x11_window.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace talvane {
namespace {

// Xlib's default handler ends the process on any protocol error; a window that closed between
// two requests is normal here, so errors only fail the request that caused them.
int ignore_x_error(Display*, XErrorEvent*) {
  return 0;
}

Atom atom(Display* display, const char* name) {
  return XInternAtom(display, name, False);
}

// One property as a byte string, or empty if it is missing or of another format.
std::optional<std::vector<unsigned char>> read_property(Display* display, Window window,
                                                        const char* name, Atom type, int format) {
  Atom actual_type = 0;
  int actual_format = 0;
  unsigned long items = 0;
  unsigned long bytes_after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, atom(display, name), 0, 4096, False, type, &actual_type,
                         &actual_format, &items, &bytes_after, &data) != Success) {
    return std::nullopt;
  }
  std::optional<std::vector<unsigned char>> result;
  if (data != nullptr && actual_type == type && actual_format == format) {
    // Xlib hands 32-bit items back as longs.
    const std::size_t item_size =
        format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
    result.emplace(data, data + items * item_size);
  }
  if (data != nullptr)
    XFree(data);
  return result;
}

std::vector<unsigned long> read_longs(Display* display, Window window, const char* name,
                                      Atom type) {
  std::vector<unsigned long> values;
  if (auto bytes = read_property(display, window, name, type, 32)) {
    values.resize(bytes->size() / sizeof(long));
    std::memcpy(values.data(), bytes->data(), values.size() * sizeof(long));
  }
  return values;
}

}  // namespace

void DisplayCloser::operator()(_XDisplay* display) const {
  XCloseDisplay(display);
}

Result<DisplayHandle> open_display() {
  static std::once_flag handler_once;
  std::call_once(handler_once, [] { XSetErrorHandler(ignore_x_error); });
  const char* name = std::getenv("DISPLAY");
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    return Error(name == nullptr || name[0] == '\0' ? std::string("DISPLAY is not set")
                                                    : "cannot open display " + std::string(name))
        .context("X11");
  }
  return DisplayHandle(display);
}

std::optional<XWindowId> active_window(Display* display) {
  const auto windows =
      read_longs(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  if (windows.empty() || windows.front() == 0)
    return std::nullopt;
  return windows.front();
}

std::optional<std::int32_t> window_pid(Display* display, XWindowId window) {
  const auto pids = read_longs(display, window, "_NET_WM_PID", XA_CARDINAL);
  if (pids.empty() || pids.front() == 0)
    return std::nullopt;
  return static_cast<std::int32_t>(pids.front());
}

std::optional<WmClass> window_class(Display* display, XWindowId window) {
  XClassHint hint{};
  if (XGetClassHint(display, window, &hint) == 0)
    return std::nullopt;
  WmClass result{hint.res_name != nullptr ? hint.res_name : "",
                 hint.res_class != nullptr ? hint.res_class : ""};
  if (hint.res_name != nullptr)
    XFree(hint.res_name);
  if (hint.res_class != nullptr)
    XFree(hint.res_class);
  return result;
}

std::string window_app_name(Display* display, XWindowId window) {
  if (auto wm_class = window_class(display, window); wm_class && !wm_class->class_name.empty()) {
    return wm_class->class_name;
  }
  if (auto title =
          read_property(display, window, "_NET_WM_NAME", atom(display, "UTF8_STRING"), 8)) {
    return std::string(title->begin(), title->end());
  }
  return {};
}

std::optional<XWindowId> find_client_window(Display* display, std::int32_t pid) {
  for (unsigned long window :
       read_longs(display, DefaultRootWindow(display), "_NET_CLIENT_LIST", XA_WINDOW)) {
    if (window_pid(display, window) == pid)
      return window;
  }
  return std::nullopt;
}

bool has_input_focus(Display* display, XWindowId window) {
  Window focus = 0;
  int revert_to = 0;
  XGetInputFocus(display, &focus, &revert_to);
  const Window root = DefaultRootWindow(display);
  // None and PointerRoot (0 and 1) are no window of a client.
  while (focus > PointerRoot && focus != root) {
    if (focus == window)
      return true;
    Window tree_root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, focus, &tree_root, &parent, &children, &count) == 0)
      return false;
    if (children != nullptr)
      XFree(children);
    focus = parent;
  }
  return false;
}

bool request_activation(Display* display, XWindowId window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = atom(display, "_NET_ACTIVE_WINDOW");
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;  // source indication: a pager, which the window manager obeys
  event.xclient.data.l[1] = CurrentTime;
  event.xclient.data.l[2] = 0;
  const int sent = XSendEvent(display, DefaultRootWindow(display), False,
                              SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display);
  return sent != 0;
}

}  // namespace talvane
