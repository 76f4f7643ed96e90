// What the shell does once the event loop runs. Main thread only.
#pragma once

#include <functional>

#include "core/login/login_item.h"
#include "core/shell/menu_actions.h"

namespace talvane {

// Builds the status menu; opens the welcome form when the utility is not configured or its first
// configuration was just written (the welcome marker, which this takes), or the
// settings window when the desktop has no tray to show the menu in (the user would otherwise
// have nothing on screen); then makes the login item agree with the configuration.
void finish_launching(MenuActions& menu, LoginItem& login,
                      const std::function<void(bool first_run)>& show_settings_window);

}  // namespace talvane
