// The real relaunch script, run in a folder standing in for /Applications against a sleep
// process standing in for the utility, with the macOS tools' stand-ins first on PATH.
#include "core/update/relaunch_script.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "core/proc/posix_program_runner.h"
#include "standins.h"

extern char** environ;

namespace talvane {
namespace {

namespace fs = std::filesystem;
using testing::StandIns;

// A `sleep` child reaped as soon as it ends, so that its pid stops answering kill -0.
class Sleeper {
 public:
  explicit Sleeper(const char* seconds) {
    char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>(seconds), nullptr};
    EXPECT_EQ(posix_spawnp(&pid_, "sleep", nullptr, nullptr, argv, environ), 0);
    reaper_ = std::thread([pid = pid_] {
      int status = 0;
      ::waitpid(pid, &status, 0);
    });
  }
  ~Sleeper() {
    ::kill(pid_, SIGKILL);
    reaper_.join();
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
  std::thread reaper_;
};

std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class RelaunchScript : public ::testing::Test {
 protected:
  RelaunchScript() {
    applications = tools.root / "Apps with 'quotes' & spaces";
    cache = tools.root / "cache";
    fs::create_directories(applications);
    fs::create_directories(cache);
    StandIns::make_bundle(applications / "Talvane.app", "old");
    StandIns::make_bundle(cache / "Talvane.app", "new");
  }

  // Writes the script for `pid` and runs it to its end with /bin/sh.
  ProgramOutcome run_for(long pid, int wait_limit_seconds = 30) {
    return run_plan({pid, cache / "Talvane.app", applications / "Talvane.app",
                     cache / "relaunch.log", wait_limit_seconds});
  }
  ProgramOutcome run_plan(const RelaunchPlan& plan) {
    std::ofstream(script) << relaunch_script(plan);
    PosixProgramRunner runner;
    auto outcome = runner.run({"/bin/sh", {script.string()}, std::chrono::seconds(60)});
    EXPECT_TRUE(outcome.ok());
    return outcome.ok() ? *outcome : ProgramOutcome{};
  }

  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(applications))
      names.push_back(entry.path().filename().string());
    return names;
  }

  StandIns tools;
  fs::path applications;
  fs::path cache;
  fs::path script = tools.root / "cache" / "relaunch.sh";
  fs::path dest() const { return applications / "Talvane.app"; }
};

TEST_F(RelaunchScript, AGoodUpdateWaitsSwapsTheBundleAndReopensIt) {
  Sleeper utility("0.6");
  const ProgramOutcome outcome = run_for(utility.pid());
  EXPECT_EQ(outcome.exit_status, 0);
  EXPECT_EQ(StandIns::marker_of(dest()), "new");
  EXPECT_EQ(leftovers(), std::vector<std::string>{"Talvane.app"});
  EXPECT_FALSE(fs::exists(cache / "Talvane.app"));
  EXPECT_FALSE(fs::exists(script));  // it removes itself
  const auto calls = tools.calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), "open " + dest().string());
  const std::string log = read_text(cache / "relaunch.log");
  EXPECT_NE(log.find("waiting for " + std::to_string(utility.pid())), std::string::npos);
  EXPECT_NE(log.find("done"), std::string::npos);
}

TEST_F(RelaunchScript, AFailingCopyLeavesTheOldBundleAndReopensIt) {
  tools.env.set("STANDIN_DITTO_FAIL", "No space left on device");
  Sleeper utility("0.2");
  const ProgramOutcome outcome = run_for(utility.pid());
  EXPECT_NE(outcome.exit_status, 0);
  EXPECT_EQ(StandIns::marker_of(dest()), "old");
  EXPECT_EQ(leftovers(), std::vector<std::string>{"Talvane.app"});
  const auto calls = tools.calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), "open " + dest().string());
  const std::string log = read_text(cache / "relaunch.log");
  EXPECT_NE(log.find("No space left on device"), std::string::npos);
  EXPECT_NE(log.find("copy failed"), std::string::npos);
}

TEST_F(RelaunchScript, AMissingStagedBundleLeavesTheOldOneAndReopensIt) {
  fs::remove_all(cache / "Talvane.app");
  Sleeper utility("0.2");
  EXPECT_NE(run_for(utility.pid()).exit_status, 0);
  EXPECT_EQ(StandIns::marker_of(dest()), "old");
  EXPECT_EQ(leftovers(), std::vector<std::string>{"Talvane.app"});
  EXPECT_EQ(tools.calls().back(), "open " + dest().string());
}

TEST_F(RelaunchScript, AFailedMoveIntoPlacePutsTheOldBundleBack) {
  // An mv that refuses to move the new copy, and only that.
  const fs::path bin = tools.root / "bin";
  fs::create_directories(bin);
  std::ofstream(bin / "mv") << "#!/bin/sh\ncase \"$1\" in *.new-*) echo refused >&2; exit 1;; "
                               "esac\nexec /bin/mv \"$@\"\n";
  fs::permissions(bin / "mv", fs::perms::owner_all);
  tools.env.set("PATH", bin.string() + ":" + std::getenv("PATH"));
  Sleeper utility("0.2");
  EXPECT_NE(run_for(utility.pid()).exit_status, 0);
  EXPECT_EQ(StandIns::marker_of(dest()), "old");
  EXPECT_EQ(leftovers(), std::vector<std::string>{"Talvane.app"});
  EXPECT_EQ(tools.calls().back(), "open " + dest().string());
  EXPECT_NE(read_text(cache / "relaunch.log").find("could not move the new version into place"),
            std::string::npos);
}

TEST_F(RelaunchScript, ALogThatCannotBeOpenedStopsNothing) {
  Sleeper utility("0.2");
  EXPECT_EQ(run_plan({utility.pid(), cache / "Talvane.app", dest(),
                      tools.root / "no such folder" / "relaunch.log", 30})
                .exit_status,
            0);
  EXPECT_EQ(StandIns::marker_of(dest()), "new");
  EXPECT_EQ(tools.calls().back(), "open " + dest().string());
}

TEST_F(RelaunchScript, InstallsWhenNothingWasInstalledYet) {
  fs::remove_all(dest());
  Sleeper utility("0.2");
  EXPECT_EQ(run_for(utility.pid()).exit_status, 0);
  EXPECT_EQ(StandIns::marker_of(dest()), "new");
  EXPECT_EQ(tools.calls().back(), "open " + dest().string());
}

TEST_F(RelaunchScript, TheWaitGivesUpAfterItsBoundAndReplacesNothing) {
  Sleeper stuck("60");
  const ProgramOutcome outcome = run_for(stuck.pid(), 1);
  EXPECT_NE(outcome.exit_status, 0);
  EXPECT_FALSE(outcome.timed_out);
  EXPECT_EQ(StandIns::marker_of(dest()), "old");
  EXPECT_TRUE(fs::exists(cache / "Talvane.app"));
  EXPECT_EQ(tools.calls(), std::vector<std::string>{"open " + dest().string()});
  EXPECT_NE(read_text(cache / "relaunch.log").find("gave up waiting"), std::string::npos);
}

TEST(StartDetached, RunsInASessionOfItsOwnWithoutWaiting) {
  const fs::path out =
      fs::temp_directory_path() / ("talvane-detached-" + std::to_string(::getpid()));
  fs::remove(out);
  // Writes its own pid and session id once it has started.
  ASSERT_TRUE(start_detached({"/bin/sh", "-c",
                              "echo \"$$ $(ps -o sid= -p $$)\" >" + out.string() + ".tmp; mv " +
                                  out.string() + ".tmp " + out.string()})
                  .ok());
  for (int i = 0; i < 100 && !fs::exists(out); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::istringstream ids(read_text(out));
  long pid = 0;
  long session = -1;
  ids >> pid >> session;
  EXPECT_GT(pid, 0);
  EXPECT_EQ(session, pid);
  EXPECT_NE(session, static_cast<long>(::getsid(0)));
  fs::remove(out);

  auto missing = start_detached({"/no/such/program"});
  EXPECT_FALSE(missing.ok());
}

}  // namespace
}  // namespace talvane
