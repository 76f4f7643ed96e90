// The launchd login item, with the real program runner and stand-in `launchctl` and `id`
// scripts that are all there is on PATH. Each records its arguments and answers as the test
// says; the home is a temporary one.
#include "core/login/launchd_login_item.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/proc/posix_program_runner.h"
#include "fakes/fake_program_runner.h"
#include "fakes/log_capture.h"
#include "fakes/timeline.h"
#include "support/files.h"
#include "support/temp_home.h"

namespace talvane {
namespace {

namespace fs = std::filesystem;

using testing::read_file;

// Sets an environment variable, or clears it, for the life of the object.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name))
      saved_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (saved_) {
      setenv(name_, saved_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

const std::string kUser = "4242";
const std::string kDomain = "gui/" + kUser;
const std::string kTarget = kDomain + "/com.tevrin.talvane";
// launchctl's answer for a service it does not have.
const std::string kNotLoaded = "print) exit 113 ;;";

class LaunchdTest : public ::testing::Test {
 protected:
  LaunchdTest() {
    fs::create_directories(bin_);
    stand_in("id", "echo " + kUser);
  }

  // A program on PATH that appends "<name> <args…>" to the call list, then runs `body`.
  void stand_in(const std::string& name, const std::string& body) const {
    const fs::path script = bin_ / name;
    std::ofstream(script) << "#!/bin/sh\nPATH=/usr/bin:/bin\n"
                          << "printf '%s' '" << name << "' >>'" << calls_file_.string() << "'\n"
                          << "for a in \"$@\"; do printf ' %s' \"$a\"; done >>'"
                          << calls_file_.string() << "'\n"
                          << "echo >>'" << calls_file_.string() << "'\n"
                          << body << "\n";
    fs::permissions(script, fs::perms(0755));
  }
  // `cases` are branches of a shell `case "$1" in`, whose last command gives the exit status;
  // any other command succeeds silently.
  void launchctl(const std::string& cases) const {
    stand_in("launchctl", "case \"$1\" in\n" + cases + "\nesac");
  }
  // Loaded when a marker file exists: bootstrap makes it, bootout removes it.
  void launchctl_with_state(bool loaded, const std::string& bootstrap = "") const {
    if (loaded)
      std::ofstream touch(marker_);
    launchctl("print) test -f '" + marker_.string() + "' ;;\nbootout) rm -f '" + marker_.string() +
              "' ;;\nbootstrap) " +
              (bootstrap.empty() ? "touch '" + marker_.string() + "'" : bootstrap) + " ;;");
  }

  std::vector<std::string> calls() const {
    std::vector<std::string> lines;
    std::istringstream in(read_file(calls_file_));
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    return lines;
  }
  void forget_calls() const { fs::remove(calls_file_); }

  fs::path agent_file() const {
    return home_.path() / "Library" / "LaunchAgents" / "com.tevrin.talvane.plist";
  }
  std::string current_plist() const {
    return agent_plist("com.tevrin.talvane", exe_path().string());
  }
  void install_agent_file(const std::string& text) const {
    fs::create_directories(agent_file().parent_path());
    std::ofstream(agent_file()) << text;
  }
  std::string bootstrap_call() const {
    return "launchctl bootstrap " + kDomain + " " + agent_file().string();
  }

  testing::TempHome home_;
  const fs::path bin_ = home_.path() / "stand-ins";
  const fs::path calls_file_ = home_.path() / "calls";
  const fs::path marker_ = home_.path() / "loaded";
  ScopedVariable path_{"PATH", bin_.string()};
  ScopedVariable service_{"XPC_SERVICE_NAME", std::nullopt};
  PosixProgramRunner runner_;
  std::unique_ptr<LoginItem> item_ = make_launchd_login_item(runner_);
  testing::LogCapture log_;
};

TEST(AgentPlistTest, IsTheSixteenLinesWithTheTextEscaped) {
  EXPECT_EQ(agent_plist("com.tevrin.talvane", "/Apps/R&D <new>/Talvane.app/talvane-helper"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n"
            "<dict>\n"
            "  <key>Label</key>\n"
            "  <string>com.tevrin.talvane</string>\n"
            "  <key>ProgramArguments</key>\n"
            "  <array>\n"
            "    <string>/Apps/R&amp;D &lt;new&gt;/Talvane.app/talvane-helper</string>\n"
            "  </array>\n"
            "  <key>RunAtLoad</key>\n"
            "  <true/>\n"
            "  <key>ProcessType</key>\n"
            "  <string>Interactive</string>\n"
            "</dict>\n"
            "</plist>\n");
}

TEST(TranslocationTest, OnlyGatekeepersCopiesUnderTheTemporaryFolders) {
  const struct {
    const char* path;
    bool translocated;
  } cases[] = {
      {"/private/var/folders/x7/k2j9_t1n/T/AppTranslocation/5F0C-11AA/d/Talvane.app/Contents/MacOS/"
       "talvane-helper",
       true},
      {"/var/folders/x7/k2j9_t1n/T/AppTranslocation/5F0C-11AA/d/Talvane.app/Contents/MacOS/"
       "talvane-helper",
       true},
      {"/private/var/folders/x7/../x7/T/AppTranslocation/A/d/Talvane.app/Contents/MacOS/t", true},
      {"/Applications/Talvane.app/Contents/MacOS/talvane-helper", false},
      {"/Users/ana/Downloads/Talvane.app/Contents/MacOS/talvane-helper", false},
      // The name alone, outside the system's temporary folders, is an ordinary folder.
      {"/Users/ana/AppTranslocation/Talvane.app/Contents/MacOS/talvane-helper", false},
      {"/private/var/folders/x7/T/Talvane.app/Contents/MacOS/talvane-helper", false},
      {"/private/var/folders/x7/T/AppTranslocationX/Talvane.app/Contents/MacOS/t", false},
      {"private/var/folders/x7/T/AppTranslocation/A/d/Talvane.app/Contents/MacOS/t", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_translocated(c.path), c.translocated) << c.path;
}

TEST(AgentPathsTest, FileUnderTheHomeAndTheRunningExecutable) {
  testing::TempHome home;
  EXPECT_EQ(agent_file_path(),
            home.path() / "Library" / "LaunchAgents" / "com.tevrin.talvane.plist");
  EXPECT_EQ(exe_path(), fs::read_symlink("/proc/self/exe"));
}

struct DomainCase {
  std::string name;
  std::optional<ProgramOutcome> id;  // none: `id` cannot be started
  std::string expected;              // "uid" stands for this process's user id
};

class DomainTest : public ::testing::TestWithParam<DomainCase> {};

TEST_P(DomainTest, TakesTheUserIdFromIdOrFromTheProcess) {
  const DomainCase& c = GetParam();
  testing::Timeline timeline;
  testing::FakeProgramRunner runner(timeline);
  if (c.id) {
    runner.answer("id", *c.id);
  } else {
    runner.fail_to_start("id", "cannot start id: No such file or directory");
  }
  const std::string expected =
      c.expected == "uid" ? "gui/" + std::to_string(::getuid()) : c.expected;
  EXPECT_EQ(domain(runner), expected);
  EXPECT_EQ(timeline.events(), std::vector<std::string>{"run: id -u"});
}

INSTANTIATE_TEST_SUITE_P(
    Answers, DomainTest,
    ::testing::Values(DomainCase{"Plain", ProgramOutcome{0, false, "501\n", ""}, "gui/501"},
                      DomainCase{"TrimmedOfUnicodeSpace",
                                 ProgramOutcome{0, false, "\u2003 502\t\n", ""}, "gui/502"},
                      DomainCase{"StatusIsNotLookedAt",
                                 ProgramOutcome{1, false, "503\n", "warning"}, "gui/503"},
                      DomainCase{"NothingPrinted", ProgramOutcome{0, false, " \n", ""}, "uid"},
                      DomainCase{"NotUtf8", ProgramOutcome{0, false, "50\xff\n", ""}, "uid"},
                      DomainCase{"CannotStart", std::nullopt, "uid"}),
    [](const auto& info) { return info.param.name; });

TEST_F(LaunchdTest, WithoutIdEveryCommandTargetsTheProcessUser) {
  fs::remove(bin_ / "id");
  launchctl_with_state(false);
  ASSERT_TRUE(item_->set_enabled(true).ok());
  const std::string user_domain = "gui/" + std::to_string(::getuid());
  EXPECT_EQ(calls(), (std::vector<std::string>{
                         "launchctl print " + user_domain + "/com.tevrin.talvane",
                         "launchctl bootout " + user_domain + "/com.tevrin.talvane",
                         "launchctl bootstrap " + user_domain + " " + agent_file().string()}));
}

TEST_F(LaunchdTest, EnabledOnlyWhenLoadedFromTheFileForThisExecutable) {
  struct Case {
    std::string name;
    std::optional<std::string> file;  // none: no agent file
    bool launchctl_present;
    bool loaded;
    bool expected;
  };
  const std::string other_exe = agent_plist("com.tevrin.talvane", "/Applications/Old.app/x");
  const std::vector<Case> cases = {
      {"loaded, current file", current_plist(), true, true, true},
      {"not loaded", current_plist(), true, false, false},
      {"no launchctl", current_plist(), false, true, false},
      {"loaded, no file", std::nullopt, true, true, false},
      {"loaded, file for a moved app", other_exe, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(agent_file());
    fs::remove(marker_);
    fs::remove(bin_ / "launchctl");
    if (c.file)
      install_agent_file(*c.file);
    if (c.launchctl_present)
      launchctl_with_state(c.loaded);
    EXPECT_EQ(item_->is_enabled(), c.expected);
  }
}

TEST_F(LaunchdTest, EnablingWritesTheAgentAndLoadsIt) {
  launchctl_with_state(false);
  ASSERT_TRUE(item_->set_enabled(true).ok());

  EXPECT_EQ(calls(), (std::vector<std::string>{"id -u", "launchctl print " + kTarget,
                                               "launchctl bootout " + kTarget, bootstrap_call()}));
  EXPECT_EQ(read_file(agent_file()), current_plist());
  EXPECT_EQ(fs::status(agent_file()).permissions(), fs::perms(0644));
  // Written beside itself and renamed: nothing else is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(agent_file().parent_path()), {}), 1);
  EXPECT_EQ(log_.lines("talvane_helper::macos::login"),
            std::vector<std::string>{"talvane_helper::macos::login info login item enabled (" +
                                     exe_path().string() + ")"});
  EXPECT_TRUE(item_->is_enabled());
}

TEST_F(LaunchdTest, EnablingWhenLoadedReloadsFromAFreshFile) {
  install_agent_file("stale");
  launchctl_with_state(true);
  ASSERT_TRUE(item_->set_enabled(true).ok());
  EXPECT_EQ(calls(), (std::vector<std::string>{"id -u", "launchctl print " + kTarget,
                                               "launchctl bootout " + kTarget, bootstrap_call()}));
  EXPECT_EQ(read_file(agent_file()), current_plist());
}

TEST_F(LaunchdTest, BootstrapOutcomes) {
  struct Case {
    std::string name;
    std::string bootstrap;  // the stand-in's branch for "bootstrap"
    std::optional<std::string> error;
    std::vector<std::string> warnings;
  };
  const std::string warning = "talvane_helper::macos::login warning launchctl bootstrap: ";
  const std::vector<Case> cases = {
      {"already loaded", "echo ' Already loaded ' >&2; exit 37", std::nullopt, {}},
      {"fails but loads", "touch '" + marker_.string() + "'; exit 5", std::nullopt, {}},
      {"fails with a reason",
       "printf 'Bootstrap failed: 5: Input/output error\\n' >&2; exit 5",
       "Bootstrap failed: 5: Input/output error",
       {warning + "Bootstrap failed: 5: Input/output error"}},
      {"fails silently", "exit 5", "could not enable Open at login", {warning}},
      {"fails with bytes that are not UTF-8",
       "printf 'bad \\377' >&2; exit 1",
       "bad \xef\xbf\xbd",
       {warning + "bad \xef\xbf\xbd"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(marker_);
    launchctl_with_state(false, c.bootstrap);
    const testing::LogCapture log;
    const Status enabled = item_->set_enabled(true);
    if (c.error) {
      ASSERT_FALSE(enabled.ok());
      EXPECT_EQ(enabled.error().to_string(), *c.error);
      EXPECT_TRUE(log.lines("talvane_helper::macos::login info").empty());
    } else {
      EXPECT_TRUE(enabled.ok()) << enabled.error().to_string();
      EXPECT_EQ(log.lines("talvane_helper::macos::login info").size(), 1u);
    }
    EXPECT_EQ(log.lines("talvane_helper::macos::login warning"), c.warnings);
  }
}

TEST_F(LaunchdTest, EnablingFailsWithTheSystemsReason) {
  // launchctl missing: the file is written, the bootstrap cannot start.
  ASSERT_FALSE(fs::exists(bin_ / "launchctl"));
  const Status no_launchctl = item_->set_enabled(true);
  ASSERT_FALSE(no_launchctl.ok());
  EXPECT_EQ(no_launchctl.error().to_string(), "cannot start launchctl: No such file or directory");

  // The agents folder cannot be made: no bootstrap is tried.
  fs::remove_all(home_.path() / "Library");
  std::ofstream(home_.path() / "Library") << "a file";
  launchctl_with_state(false);
  forget_calls();
  const Status no_folder = item_->set_enabled(true);
  ASSERT_FALSE(no_folder.ok());
  EXPECT_FALSE(no_folder.error().to_string().empty());
  for (const auto& call : calls())
    EXPECT_EQ(call.find("bootstrap"), std::string::npos) << call;
}

TEST_F(LaunchdTest, DisablingUnloadsAndRemovesTheFile) {
  struct Case {
    std::string name;
    bool installed;
  };
  for (const auto& c : {Case{"installed", true}, Case{"nothing installed", false}}) {
    SCOPED_TRACE(c.name);
    if (c.installed)
      install_agent_file(current_plist());
    launchctl_with_state(c.installed);
    forget_calls();
    const testing::LogCapture log;
    ASSERT_TRUE(item_->set_enabled(false).ok());
    EXPECT_EQ(calls(), (std::vector<std::string>{"id -u", "launchctl print " + kTarget,
                                                 "launchctl bootout " + kTarget}));
    EXPECT_FALSE(fs::exists(agent_file()));
    EXPECT_FALSE(fs::exists(marker_));
    EXPECT_EQ(log.lines("talvane_helper::macos::login"),
              std::vector<std::string>{"talvane_helper::macos::login info login item disabled"});
  }
}

TEST_F(LaunchdTest, NeverBootsOutTheAgentWhoseJobIsThisProcess) {
  struct Case {
    std::string name;
    std::string print_output;
    std::optional<std::string> service_name;
    bool spares_the_job;
  };
  const std::string pid = std::to_string(::getpid());
  const std::vector<Case> cases = {
      {"print shows this pid",
       "gui/4242/com.tevrin.talvane = {\n\tstate = running\n\tpid = " + pid + "\n}\n", std::nullopt,
       true},
      {"launchd named this process", "", "com.tevrin.talvane", true},
      {"another process runs the job", "\tpid = 1" + pid + "\n\tppid = " + pid + "\n", std::nullopt,
       false},
      {"another service started us", "", "application.com.apple.Terminal", false},
  };
  const std::string print_branch_prefix = "print) cat <<'EOF'\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedVariable service("XPC_SERVICE_NAME", c.service_name);
    // Loaded and running throughout; bootout would end the job.
    launchctl(print_branch_prefix + c.print_output + "EOF\n;;\n" +
              "bootstrap) echo 'Bootstrap failed: 5: Input/output error' >&2; exit 5 ;;");

    for (const bool enabled : {false, true}) {
      SCOPED_TRACE(enabled ? "enabling" : "disabling");
      install_agent_file("old");
      forget_calls();
      const Status changed = item_->set_enabled(enabled);
      EXPECT_TRUE(changed.ok()) << changed.error().to_string();
      bool booted_out = false;
      for (const auto& call : calls())
        booted_out = booted_out || call.starts_with("launchctl bootout");
      EXPECT_EQ(booted_out, !c.spares_the_job);
      EXPECT_EQ(fs::exists(agent_file()), enabled);
      EXPECT_EQ(item_->is_enabled(), enabled);
    }
  }
}

TEST_F(LaunchdTest, SyncRunsNothingButTheQueryWhenTheSystemAgrees) {
  install_agent_file(current_plist());
  launchctl_with_state(true);
  sync_from_config(*item_, true);
  EXPECT_EQ(calls(), (std::vector<std::string>{"id -u", "launchctl print " + kTarget}));

  // Nothing installed and nothing wanted: not even launchctl is asked.
  fs::remove(agent_file());
  forget_calls();
  sync_from_config(*item_, false);
  EXPECT_EQ(calls(), std::vector<std::string>{});
}

TEST_F(LaunchdTest, SyncRewritesAnAgentThatStartsAnotherExecutable) {
  install_agent_file(agent_plist("com.tevrin.talvane", "/Applications/Talvane.app/old"));
  launchctl_with_state(true);
  sync_from_config(*item_, true);
  EXPECT_EQ(calls(), (std::vector<std::string>{"id -u", "launchctl print " + kTarget,
                                               "launchctl bootout " + kTarget, bootstrap_call()}));
  EXPECT_EQ(read_file(agent_file()), current_plist());
  EXPECT_TRUE(item_->is_enabled());
}

}  // namespace
}  // namespace talvane
