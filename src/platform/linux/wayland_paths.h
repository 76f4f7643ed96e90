// Which of the ways into other applications a Wayland session offers, and what the user is told.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace talvane {

struct WaylandPaths {
  bool virtual_keyboard = false;         // the compositor offers zwp_virtual_keyboard_manager_v1
  bool wtype = false;                    // the program that types through it is installed
  bool data_control = false;             // the compositor offers a data-control manager
  bool wl_clipboard = false;             // wl-copy and wl-paste are installed
  bool sway_ipc = false;                 // sway names the focused window (SWAYSOCK)
  bool global_shortcuts_portal = false;  // the session bus offers the GlobalShortcuts portal
  // … and the RemoteDesktop portal, which gave a session where it is the paste path
  bool remote_desktop_portal = false;
  // … and gives a restore token (version 2 and later), so that the desktop asks only once
  bool remote_desktop_remembers = false;
  // The desktop is KDE Plasma, whose portal lets a program outside a sandbox control the
  // keyboard without asking (it shows a notification instead)
  bool kde_plasma = false;

  // wtype is the paste path where it can type; the RemoteDesktop portal otherwise.
  bool can_type() const { return virtual_keyboard && wtype; }
  bool can_paste() const { return can_type() || remote_desktop_portal; }
  // wl-copy and wl-paste reach the clipboard by data control where the compositor offers it,
  // and otherwise (mutter) through a window of their own that has the keyboard focus for a
  // moment.
  bool can_copy() const { return wl_clipboard; }
  bool copy_takes_focus() const { return wl_clipboard && !data_control; }
};

// Whether `name` is one of the desktops of `current_desktops`, the colon-separated list of
// XDG_CURRENT_DESKTOP ("KDE", "ubuntu:GNOME"); ASCII letter case does not count.
bool desktop_listed(std::string_view current_desktops, std::string_view name);

// The paths from the compositor's globals; the programs and sway as given.
WaylandPaths wayland_paths(const std::set<std::string>& globals, bool wtype, bool wl_clipboard,
                           bool sway_ipc);

// One line for the start-up log: each path and whether this session has it.
std::string wayland_paths_line(const WaylandPaths& paths);

// What is missing and what to do about it, one sentence each; empty when nothing is.
std::vector<std::string> wayland_missing(const WaylandPaths& paths);

}  // namespace talvane
