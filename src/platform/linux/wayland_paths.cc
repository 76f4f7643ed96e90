#include "platform/linux/wayland_paths.h"

#include <fmt/format.h>

#include "core/base/text.h"

namespace talvane {
namespace {

const char* yes_no(bool value) {
  return value ? "yes" : "no";
}

}  // namespace

bool desktop_listed(std::string_view current_desktops, std::string_view name) {
  const std::string wanted = fold_ascii_lower(name);
  while (!current_desktops.empty()) {
    const auto end = current_desktops.find(':');
    if (fold_ascii_lower(current_desktops.substr(0, end)) == wanted)
      return true;
    current_desktops =
        end == std::string_view::npos ? std::string_view() : current_desktops.substr(end + 1);
  }
  return false;
}

WaylandPaths wayland_paths(const std::set<std::string>& globals, bool wtype, bool wl_clipboard,
                           bool sway_ipc) {
  WaylandPaths paths;
  paths.virtual_keyboard = globals.contains("zwp_virtual_keyboard_manager_v1");
  paths.data_control = globals.contains("zwlr_data_control_manager_v1") ||
                       globals.contains("ext_data_control_manager_v1");
  paths.wtype = wtype;
  paths.wl_clipboard = wl_clipboard;
  paths.sway_ipc = sway_ipc;
  return paths;
}

std::string wayland_paths_line(const WaylandPaths& paths) {
  const char* paste = paths.can_type()              ? "wtype"
                      : paths.remote_desktop_portal ? "the RemoteDesktop portal"
                                                    : "nothing (copy only)";
  return fmt::format(
      "Wayland session: paste keys by virtual keyboard {} (wtype {}); clipboard by data control "
      "{} (wl-copy {}); focused window from sway {}; GlobalShortcuts portal {}; RemoteDesktop "
      "portal {}; paste by {}; hold-to-talk by {}",
      yes_no(paths.virtual_keyboard), yes_no(paths.wtype), yes_no(paths.data_control),
      yes_no(paths.wl_clipboard), yes_no(paths.sway_ipc), yes_no(paths.global_shortcuts_portal),
      yes_no(paths.remote_desktop_portal), paste,
      paths.global_shortcuts_portal ? "the GlobalShortcuts portal"
                                    : "commands bound in the compositor");
}

std::vector<std::string> wayland_missing(const WaylandPaths& paths) {
  std::vector<std::string> missing;
  if (!paths.can_type() && paths.remote_desktop_portal && paths.kde_plasma) {
    missing.push_back(
        "Dictated text is pasted through the desktop's RemoteDesktop portal: KDE Plasma lets "
        "Talvane control the keyboard without asking and says so in a notification at each "
        "start.");
  } else if (!paths.can_type() && paths.remote_desktop_portal) {
    missing.push_back(
        std::string("Dictated text is pasted through the desktop's RemoteDesktop portal: allow "
                    "Talvane to control the keyboard in the dialog the desktop shows; ") +
        (paths.remote_desktop_remembers ? "it asks once."
                                        : "this desktop's portal keeps no permission, so it "
                                          "asks at every start."));
  } else if (!paths.virtual_keyboard) {
    missing.push_back(
        "The compositor offers no virtual keyboard, so dictated text is only copied: paste it "
        "yourself.");
  } else if (!paths.wtype) {
    missing.push_back("Install wtype to have dictated text pasted; until then it is only copied.");
  }
  if (paths.copy_takes_focus()) {
    missing.push_back(
        "The compositor offers no clipboard for background programs: wl-copy, and wl-paste to "
        "check it, each show a window of their own for a moment to reach it, which takes the "
        "keyboard focus and gives it back.");
  } else if (!paths.data_control) {
    missing.push_back(
        "The compositor offers no clipboard for background programs: install wl-clipboard, "
        "which reaches it through a window of its own; until then dictated text reaches the "
        "clipboard only while a Talvane window has the focus, and is never pasted.");
  } else if (!paths.wl_clipboard) {
    missing.push_back("Install wl-clipboard so that dictated text reaches the clipboard.");
  }
  if (!paths.sway_ipc) {
    missing.push_back(
        "The text goes to whichever window has the focus when the transcript is ready.");
  }
  return missing;
}

}  // namespace talvane
