#include "platform/linux/accessibility_x11.h"

#include <cstdlib>
#include <string_view>

#include "core/base/text.h"
#include "platform/linux/x11_window.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace talvane {
namespace {

std::string_view environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string_view() : std::string_view(value);
}

std::optional<std::string> why_injection_is_unavailable() {
  if (!trim_unicode(environment("WAYLAND_DISPLAY")).empty())
    return "this is a Wayland session (WAYLAND_DISPLAY is set)";
  if (fold_ascii_lower(trim_unicode(environment("XDG_SESSION_TYPE"))) == "wayland")
    return "this is a Wayland session (XDG_SESSION_TYPE=wayland)";
  // Without a display nothing starts at all; that failure is reported where it happens.
  const auto display = open_display();
  if (!display)
    return std::nullopt;
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (!XTestQueryExtension(display->get(), &event_base, &error_base, &major, &minor))
    return "the X server has no XTest extension";
  return std::nullopt;
}

}  // namespace

X11Accessibility::X11Accessibility() : unavailable_(why_injection_is_unavailable()) {}

}  // namespace talvane
