// Open at login on Linux desktops: an entry in the user's XDG autostart folder.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/login/login_item.h"

namespace talvane {

// $XDG_CONFIG_HOME/autostart/talvane-helper.desktop when that variable holds an absolute path,
// else ~/.config/autostart/talvane-helper.desktop.
std::filesystem::path autostart_entry_path();

// One argument of an Exec line, quoted as desktop entries require and escaped as their string
// values require: a plain path stays as it is.
std::string exec_argument(std::string_view argument);

// The desktop entry that starts `program` with no arguments.
std::string autostart_entry(std::string_view program);

// Whether a desktop entry's text leaves it in effect: not Hidden=true and not
// X-GNOME-Autostart-enabled=false in its [Desktop Entry] group.
bool autostart_entry_in_effect(std::string_view text);

// Enabled means the entry exists and is in effect. Enabling writes the entry for the running
// executable and starts nothing now; disabling removes it and stops nothing now.
std::unique_ptr<LoginItem> make_xdg_autostart_login_item();

}  // namespace talvane
