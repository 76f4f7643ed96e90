#include "support/temp_home.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "support/files.h"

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
  return read_file(config_file());
}

void TempHome::break_config_folder() const {
  const std::filesystem::path folder = config_file().parent_path();
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder.parent_path());
  std::ofstream(folder) << "not a folder";
}

void TempHome::repair_config_folder() const {
  std::filesystem::remove(config_file().parent_path());
  std::filesystem::create_directories(config_file().parent_path());
}

}  // namespace talvane::testing
