// Runs the real program in a temporary home and reads what it logged. The program keeps running
// once started, so each run waits for the start-up summary line and then ends the process.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/build_settings.h"
#include "support/temp_home.h"

extern char** environ;

namespace talvane {
namespace {

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

class StartupTest : public ::testing::Test {
 protected:
  std::filesystem::path log_file() const {
    return home_.path() / ".local" / "state" / "talvane" / "talvane-helper.log";
  }
  std::filesystem::path stderr_file() const { return home_.path() / "stderr.txt"; }

  // Starts the program with `variables` added to a clean environment, waits until `needle`
  // shows in the log file or on standard error (or the program ends), then stops it.
  void run_until(const std::vector<std::string>& variables, const std::string& needle) {
    std::vector<std::string> env = {"HOME=" + home_.path().string(), "PATH=/usr/bin:/bin"};
    env.insert(env.end(), variables.begin(), variables.end());
    std::vector<char*> envp;
    for (auto& entry : env)
      envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_file().c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    std::string binary = TALVANE_HELPER_BINARY;
    char* argv[] = {binary.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);

    const std::size_t log_start = read_file(log_file()).size();
    const std::size_t stderr_start = read_file(stderr_file()).size();
    int status = 0;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        ended = true;
        break;
      }
      if (read_file(log_file()).find(needle, log_start) != std::string::npos ||
          read_file(stderr_file()).find(needle, stderr_start) != std::string::npos) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    } else {
      EXPECT_FALSE(WIFSIGNALED(status)) << "the program crashed with signal " << WTERMSIG(status);
    }
  }

  testing::TempHome home_;
};

const std::string kSummary =
    "server " + std::string(kDefaultServerUrl) + " hold Right Control mic \"\" ready false";

TEST_F(StartupTest, LogsTheSummaryWithMillisecondTimestampsIntoTheStateFolder) {
  run_until({}, kSummary);
  const std::string log = read_file(log_file());
  EXPECT_NE(log.find(kSummary), std::string::npos) << log;
  const std::regex timestamped(
      R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[talvane_helper[^\]]*\] \[info\] hold Right Control$)",
      std::regex::multiline);
  EXPECT_TRUE(std::regex_search(log, timestamped)) << log;
  EXPECT_EQ(log.find("[debug]"), std::string::npos);
}

TEST_F(StartupTest, TwoRunsAppendToTheSameFile) {
  run_until({}, kSummary);
  const std::string first = read_file(log_file());
  run_until({}, kSummary);
  const std::string both = read_file(log_file());
  ASSERT_GT(both.size(), first.size());
  EXPECT_EQ(both.substr(0, first.size()), first);
  EXPECT_NE(both.find(kSummary, first.size()), std::string::npos);
}

TEST_F(StartupTest, WarnFilterHidesInfoAndPerTargetFiltersWork) {
  home_.write_config("server_url = \"https://h:8800\"\napi_token = \"t\"\nhotkey = \"fn\"\n");
  run_until({"TALVANE_LOG=warn"}, "hold Fn");
  EXPECT_EQ(read_file(log_file()).find("hold Fn"), std::string::npos);

  run_until({"TALVANE_LOG=warn,talvane_helper::macos=info"}, "ready true");
  EXPECT_NE(read_file(log_file()).find("server https://h:8800 hold Fn mic \"\" ready true"),
            std::string::npos);
}

TEST_F(StartupTest, UnwritableLogFallsBackToStandardErrorAndKeepsRunning) {
  // A folder where the log file should be: opening it for appending fails, even as root.
  std::filesystem::create_directories(log_file());
  run_until({"TALVANE_LOG=info", "TALVANE_LOG_STYLE=never"}, kSummary);
  EXPECT_NE(read_file(stderr_file()).find(kSummary), std::string::npos);

  // Unset, the fallback writes errors only.
  std::filesystem::remove(stderr_file());
  run_until({}, kSummary);
  EXPECT_EQ(read_file(stderr_file()).find("[info]"), std::string::npos);
}

TEST_F(StartupTest, AConfigurationNeedingCleanupIsRewrittenOwnerOnly) {
  home_.write_config("server_url = \" https://stt.example:8800// \"\napi_token = \"t\"\n");
  std::filesystem::permissions(home_.config_file(), std::filesystem::perms(0644));
  run_until({}, "ready true");
  EXPECT_EQ(home_.read_config().rfind("server_url = \"https://stt.example:8800\"\n", 0), 0u)
      << home_.read_config();
  EXPECT_EQ(
      std::filesystem::status(home_.config_file()).permissions() & std::filesystem::perms::all,
      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace
}  // namespace talvane
