// The focused window in sway's layout tree, as `swaymsg -t get_tree` prints it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace talvane {

struct SwayWindow {
  std::int64_t con_id = 0;
  std::int32_t pid = 0;
  // The Wayland app_id, or for an X11 window under XWayland its WM_CLASS instance.
  std::string app_id;
  // The X11 WM_CLASS class; empty for a Wayland window.
  std::string x11_class;
};

// The window that has the focus: the focused node that is a window (it has a pid), searched
// through tiled and floating nodes. None when the focus is on no window (an empty workspace)
// or the text is not a tree.
std::optional<SwayWindow> focused_sway_window(std::string_view tree_json);

}  // namespace talvane
