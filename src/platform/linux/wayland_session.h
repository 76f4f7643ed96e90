// What a Wayland session offers this utility: the compositor's globals, and the helper programs
// that speak the protocols for it.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace talvane {

// Whether this process runs inside a Wayland session (WAYLAND_DISPLAY names a display).
bool wayland_session();

// The interface names of the compositor's globals. Fails when the display cannot be reached.
Result<std::set<std::string>> wayland_globals();

// Whether XDG_CURRENT_DESKTOP names the desktop `name` ("KDE", "GNOME").
bool current_desktop_is(std::string_view name);

// Whether `program` is an executable file somewhere on PATH.
bool program_on_path(const std::string& program);

}  // namespace talvane
