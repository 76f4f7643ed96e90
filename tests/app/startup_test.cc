// Runs the real program in a temporary home, inside the private headless desktop the test
// command starts for it (DISPLAY and the rest come from there), and reads what it logged. The
// program keeps running once started, so each run waits for a line in the log or on standard
// error, checks that the program is still running, and then ends it.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/build_settings.h"
#include "support/files.h"
#include "support/temp_home.h"

extern char** environ;

namespace talvane {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

using testing::read_file;

using testing::lines_of;

// The desktop's own variables, passed on to the program.
std::vector<std::string> desktop_environment() {
  std::vector<std::string> passed;
  for (const char* name :
       {"DISPLAY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "NO_AT_BRIDGE"}) {
    if (const char* value = std::getenv(name))
      passed.push_back(std::string(name) + "=" + value);
  }
  return passed;
}

// Presses and releases the right Control key on the test display (xdotool's "Control_R"
// would press the left one first).
void tap_right_control() {
  std::string program = "xdotool";
  std::string down = "keydown";
  std::string up = "keyup";
  std::string code = "105";
  char* argv[] = {program.data(), down.data(), code.data(), up.data(), code.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ) == 0)
    waitpid(pid, nullptr, 0);
}

struct Outcome {
  bool seen = false;   // the awaited text showed up
  bool alive = false;  // the program was still running when the test ended it
  int status = 0;      // its wait status when it ended by itself
};

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr)
      FAIL() << "needs the private display of tests/e2e/desktop_session.sh";
  }

  std::filesystem::path log_file() const {
    return home_.path() / ".local" / "state" / "talvane" / "talvane-helper.log";
  }
  std::filesystem::path stderr_file() const { return home_.path() / "stderr.txt"; }

  // Starts the program with `variables` added to a clean environment and waits until
  // `needle` shows in the new part of the log file or of standard error, calling `poke`
  // meanwhile; then it gives the program a moment to fail, and ends it.
  Outcome run_until(const std::vector<std::string>& variables, const std::string& needle,
                    void (*poke)() = nullptr) {
    std::vector<std::string> env = {"HOME=" + home_.path().string(), "PATH=/usr/bin:/bin"};
    const auto desktop = desktop_environment();
    env.insert(env.end(), desktop.begin(), desktop.end());
    env.insert(env.end(), variables.begin(), variables.end());
    std::vector<char*> envp;
    for (auto& entry : env)
      envp.push_back(entry.data());
    envp.push_back(nullptr);

    const std::size_t log_start = read_file(log_file()).size();
    const std::size_t stderr_start = read_file(stderr_file()).size();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_file().c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    std::string binary = TALVANE_HELPER_BINARY;
    char* argv[] = {binary.data(), nullptr};
    pid_t pid = 0;
    Outcome outcome;
    const int spawned = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0);
    if (spawned != 0)
      return outcome;

    const auto ended = [&] { return waitpid(pid, &outcome.status, WNOHANG) == pid; };
    bool gone = false;
    for (const auto deadline = steady_clock::now() + seconds(30);
         !gone && steady_clock::now() < deadline; std::this_thread::sleep_for(milliseconds(50))) {
      gone = ended();
      outcome.seen = read_file(log_file()).find(needle, log_start) != std::string::npos ||
                     read_file(stderr_file()).find(needle, stderr_start) != std::string::npos;
      if (outcome.seen)
        break;
      if (poke != nullptr)
        poke();
    }
    // Without a display the program used to stop right after the start-up summary.
    for (int i = 0; i < 20 && !gone; ++i) {
      std::this_thread::sleep_for(milliseconds(50));
      gone = ended();
    }
    outcome.alive = !gone;
    if (!gone) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    } else {
      EXPECT_FALSE(WIFSIGNALED(outcome.status))
          << "the program crashed with signal " << WTERMSIG(outcome.status)
          << "\nstandard error:\n"
          << read_file(stderr_file()).substr(stderr_start);
    }
    EXPECT_TRUE(outcome.seen) << "never showed: " << needle << "\nlog:\n"
                              << read_file(log_file()) << "\nstandard error:\n"
                              << read_file(stderr_file());
    return outcome;
  }

  testing::TempHome home_;
};

const std::string kSummary =
    "server " + std::string(kDefaultServerUrl) + " hold Right Control mic \"\" ready false";

TEST_F(StartupTest, LogsTheSummaryWithMillisecondTimestampsIntoTheStateFolder) {
  EXPECT_TRUE(run_until({}, kSummary).alive);
  const std::string log = read_file(log_file());
  EXPECT_NE(log.find(kSummary), std::string::npos) << log;
  const std::regex timestamped(
      R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[talvane_helper[^\]]*\] \[info\] server .* hold Right Control .*$)",
      std::regex::multiline);
  EXPECT_TRUE(std::regex_search(log, timestamped)) << log;
  EXPECT_EQ(log.find("[debug]"), std::string::npos);
}

TEST_F(StartupTest, TheLogIsOwnerOnlyInAnOwnerOnlyFolder) {
  EXPECT_TRUE(run_until({}, kSummary).alive);
  const auto mode = [](const std::filesystem::path& path) {
    return std::filesystem::status(path).permissions() & std::filesystem::perms::all;
  };
  EXPECT_EQ(mode(log_file()), std::filesystem::perms(0600));
  EXPECT_EQ(mode(log_file().parent_path()), std::filesystem::perms(0700));
}

TEST_F(StartupTest, TwoRunsAppendToTheSameFile) {
  EXPECT_TRUE(run_until({}, kSummary).alive);
  const std::string first = read_file(log_file());
  EXPECT_TRUE(run_until({}, kSummary).alive);
  const std::string both = read_file(log_file());
  ASSERT_GT(both.size(), first.size());
  EXPECT_EQ(both.substr(0, first.size()), first);
  EXPECT_NE(both.find(kSummary, first.size()), std::string::npos);
}

TEST_F(StartupTest, WarnFilterHidesInfoAndPerTargetPrefixFiltersWork) {
  home_.write_config("server_url = \"https://127.0.0.1:1\"\napi_token = \"t\"\nhotkey = \"fn\"\n");
  // The unreachable server is a warning, logged after the summary.
  EXPECT_TRUE(run_until({"TALVANE_LOG=warn"}, "server not reachable").alive);
  EXPECT_EQ(read_file(log_file()).find("hold Fn"), std::string::npos);

  // A filter for a module covers the modules beneath it; the longest prefix wins.
  const std::size_t before = read_file(log_file()).size();
  EXPECT_TRUE(run_until({"TALVANE_LOG=error,talvane_helper::mac=info,talvane_helper::macos::x=off"},
                        "ready true")
                  .alive);
  EXPECT_NE(
      read_file(log_file()).find("server https://127.0.0.1:1 hold Fn mic \"\" ready true", before),
      std::string::npos);
}

TEST_F(StartupTest, UnwritableLogFallsBackToStandardErrorAndKeepsRunning) {
  // A folder where the log file should be: opening it for appending fails, even as root.
  std::filesystem::create_directories(log_file());
  const Outcome with_filter = run_until({"TALVANE_LOG=info", "TALVANE_LOG_STYLE=never"}, kSummary);
  EXPECT_TRUE(with_filter.alive);
  EXPECT_NE(read_file(stderr_file()).find(kSummary), std::string::npos);
}

TEST_F(StartupTest, UnwritableLogWithoutAFilterWritesErrorsOnlyToStandardError) {
  std::filesystem::create_directories(log_file());
  // Configured, so a press records: the microphone cannot start (no sound server), an error.
  // The unreachable server at start-up is a warning and the summary is information: neither
  // shows.
  home_.write_config(
      "server_url = \"http://127.0.0.1:1\"\napi_token = \"t\"\nhotkey = \"right_control\"\n");
  const Outcome outcome = run_until({"TALVANE_LOG_STYLE=never", "PULSE_SERVER=unix:/nonexistent"},
                                    "] [error] mic: ", tap_right_control);
  EXPECT_TRUE(outcome.alive);
  const auto lines = lines_of(read_file(stderr_file()));
  ASSERT_FALSE(lines.empty());
  for (const auto& line : lines)
    EXPECT_NE(line.find("] [error] "), std::string::npos) << line;
}

TEST_F(StartupTest, AConfigurationNeedingCleanupIsRewrittenOwnerOnly) {
  home_.write_config("server_url = \" https://stt.example:8800/ / \"\napi_token = \"t\"\n");
  std::filesystem::permissions(home_.config_file(), std::filesystem::perms(0644));
  EXPECT_TRUE(run_until({}, "ready true").alive);
  EXPECT_EQ(home_.read_config().rfind("server_url = \"https://stt.example:8800\"\n", 0), 0u)
      << home_.read_config();
  EXPECT_EQ(
      std::filesystem::status(home_.config_file()).permissions() & std::filesystem::perms::all,
      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(StartupTest, APlainHttpServerElsewhereIsWarnedAboutOnce) {
  home_.write_config("server_url = \"http://127.0.0.1:1\"\napi_token = \"t\"\n");
  run_until({}, "ready true");
  EXPECT_EQ(read_file(log_file()).find("in the clear"), std::string::npos);

  home_.write_config("server_url = \"http://stt.invalid:8800\"\napi_token = \"t\"\n");
  EXPECT_TRUE(run_until({}, "server not reachable").alive);
  const std::string log = read_file(log_file());
  const std::string warning =
      "[warning] server \"http://stt.invalid:8800\" is reached over plain http: the access token "
      "is sent in the clear";
  const auto first = log.find(warning);
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(warning, first + 1), std::string::npos);
}

}  // namespace
}  // namespace talvane
