// Linux keeps files where the XDG base directories say.
#include <cstdlib>

#include "core/base/home.h"
#include "platform/paths.h"

namespace talvane {
namespace {

// An XDG variable counts only when it holds an absolute path.
std::filesystem::path xdg_base(const char* variable, const char* fallback_under_home,
                               const std::filesystem::path& no_home) {
  if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') {
    return value;
  }
  if (auto home = home_dir())
    return *home / fallback_under_home;
  return no_home;
}

}  // namespace

std::filesystem::path config_file_path() {
  return xdg_base("XDG_CONFIG_HOME", ".config", ".config") / "talvane" / "config.toml";
}

std::filesystem::path log_file_path() {
  return xdg_base("XDG_STATE_HOME", ".local/state", ".local/state") / "talvane" /
         "talvane-helper.log";
}

std::filesystem::path kept_recordings_folder() {
  return xdg_base("XDG_STATE_HOME", ".local/state", ".local/state") / "talvane" / "recordings";
}

}  // namespace talvane
