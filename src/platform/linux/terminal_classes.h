// Terminal emulators paste with Ctrl+Shift+V; everything else with Ctrl+V.
#pragma once

#include <string_view>

namespace talvane {

// True when a window's WM_CLASS part (instance or class, any letter case) names a terminal.
bool is_terminal_class(std::string_view wm_class);

}  // namespace talvane
