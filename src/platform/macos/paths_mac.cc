// macOS keeps the configuration beside other command-line tools' and the log in ~/Library/Logs.
#include "core/base/home.h"
#include "platform/paths.h"

namespace talvane {

std::filesystem::path config_file_path() {
  return home_dir().value_or(".") / ".config/talvane/config.toml";
}

std::filesystem::path log_file_path() {
  return home_dir().value_or("") / "Library/Logs/talvane-helper.log";
}

// Data the utility makes for itself, not for the user to open: Application Support.
std::filesystem::path kept_recordings_folder() {
  return home_dir().value_or("") / "Library/Application Support/Talvane/Recordings";
}

}  // namespace talvane
