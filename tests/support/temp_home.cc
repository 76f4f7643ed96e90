#include "support/temp_home.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace talvane::testing {

TempHome::TempHome() {
  std::string pattern = (std::filesystem::temp_directory_path() / "talvane-home-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("mkdtemp");
  path_ = pattern;
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"}) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
    unsetenv(name);
  }
  setenv("HOME", path_.c_str(), 1);
}

TempHome::~TempHome() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  std::error_code ignored;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempHome::config_file() const {
  return path_ / ".config" / "talvane" / "config.toml";
}

void TempHome::write_config(const std::string& text) const {
  std::filesystem::create_directories(config_file().parent_path());
  std::ofstream(config_file(), std::ios::binary | std::ios::trunc) << text;
}

std::string TempHome::read_config() const {
  std::ifstream in(config_file(), std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace talvane::testing
