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

}  // namespace talvane
