// A fresh home directory for one test, with the XDG variables cleared; restored afterwards.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace talvane::testing {

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path config_file() const;
  void write_config(const std::string& text) const;
  std::string read_config() const;
  // The configuration folder becomes a plain file: loading gives the defaults and every save
  // fails, until repair_config_folder().
  void break_config_folder() const;
  void repair_config_folder() const;

 private:
  std::filesystem::path path_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace talvane::testing
