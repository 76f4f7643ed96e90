// The macOS tools' stand-ins first on PATH, each appending "<tool> <args…>" to a log file,
// and a private folder for one test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace talvane::testing {

// Sets environment variables for one test and puts the old values back afterwards.
class ScopedEnv {
 public:
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second.first)
        ::setenv(it->first.c_str(), it->second.second.c_str(), 1);
      else
        ::unsetenv(it->first.c_str());
    }
  }
  void set(const std::string& name, const std::string& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, std::pair{old != nullptr, old != nullptr ? old : ""});
    ::setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved_;
};

class StandIns {
 public:
  StandIns() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    root = std::filesystem::temp_directory_path() /
           ("talvane-update-" + std::to_string(::getpid()) + "-" + test->name());
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    log = root / "tools.log";
    env.set("PATH", std::string(TALVANE_UPDATE_STANDINS) + ":" + std::getenv("PATH"));
    env.set("STANDIN_LOG", log.string());
    for (const char* name :
         {"STANDIN_MOUNT", "STANDIN_HDIUTIL_FAIL", "STANDIN_DITTO_FAIL", "STANDIN_RUNNING_BUNDLE",
          "STANDIN_RUNNING_TEAM", "STANDIN_NEW_TEAM", "STANDIN_VERIFY_FAIL"})
      env.set(name, "");
  }
  ~StandIns() { std::filesystem::remove_all(root); }
  StandIns(const StandIns&) = delete;
  StandIns& operator=(const StandIns&) = delete;

  // The tools run so far, one line each.
  std::vector<std::string> calls() const {
    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    return lines;
  }

  // A bundle folder whose executable holds `marker`.
  static void make_bundle(const std::filesystem::path& bundle, const std::string& marker) {
    std::filesystem::create_directories(bundle / "Contents/MacOS");
    std::ofstream(bundle / "Contents/MacOS/talvane-helper") << marker;
  }
  static std::string marker_of(const std::filesystem::path& bundle) {
    std::ifstream in(bundle / "Contents/MacOS/talvane-helper");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::filesystem::path root;
  std::filesystem::path log;
  ScopedEnv env;
};

}  // namespace talvane::testing
