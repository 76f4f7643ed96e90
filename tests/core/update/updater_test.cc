// The update check and installation end to end: a local HTTPS server serves the feed and the
// image, the macOS tools are stand-ins first on PATH, and the dialogs are answered by a fake.
#include "core/update/updater.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/net/client.h"
#include "core/proc/posix_program_runner.h"
#include "core/shell/shell_fakes.h"
#include "core/update/sha256_file.h"
#include "fakes/fake_alerts.h"
#include "fakes/log_capture.h"
#include "standins.h"
#include "support/http/test_certs.h"
#include "support/http/test_server.h"

extern char** environ;

namespace talvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeAlerts;
using testing::FakeAppActions;
using testing::Reply;
using testing::StandIns;
using testing::TestServer;

// The test's own thread is the main thread: posted work waits until the test runs it.
class ManualQueue : public MainQueue {
 public:
  void post(std::function<void()> work) override {
    std::lock_guard lock(mutex_);
    work_.push_back(std::move(work));
    posted_.notify_all();
  }
  void run_sync(std::function<void()> work) override { work(); }
  bool is_main_thread() const override { return true; }

  // Runs the next posted work; false when none came within the limit.
  bool run_next(std::chrono::seconds limit = 20s) {
    std::unique_lock lock(mutex_);
    if (!posted_.wait_for(lock, limit, [this] { return !work_.empty(); }))
      return false;
    auto work = std::move(work_.front());
    work_.pop_front();
    lock.unlock();
    work();
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> work_;
};

const testing::TestCa& test_ca() {
  static const testing::TestCa ca("Talvane Update Test CA");
  return ca;
}

std::shared_ptr<HttpClient> trusting_client() {
  auto root = parse_extra_root(test_ca().pem());
  EXPECT_TRUE(root.ok());
  auto client = HttpClient::create(default_client_settings(), std::move(root).value());
  EXPECT_TRUE(client.ok());
  return std::move(client).value();
}

// The pid of a process that has ended and been reaped.
long ended_pid() {
  pid_t pid = 0;
  char* argv[] = {const_cast<char*>("true"), nullptr};
  EXPECT_EQ(posix_spawnp(&pid, "true", nullptr, nullptr, argv, environ), 0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

constexpr std::string_view kImage = "not really a disk image, but bytes all the same";
constexpr std::string_view kFeedPath = "/Files/tools/talvane-version.json";
constexpr std::string_view kImagePath = "/Files/tools/Talvane-0.5.0.dmg";

class UpdaterTest : public ::testing::Test {
 protected:
  UpdaterTest() {
    const fs::path digest_file = tools.root / "digest-input";
    std::ofstream(digest_file, std::ios::binary) << kImage;
    digest = *sha256_file(digest_file);
    fs::remove(digest_file);

    mount = tools.root / "Talvane & Co's <volume>";
    StandIns::make_bundle(mount / "Talvane.app", "new");
    StandIns::make_bundle(applications / "Talvane.app", "old");
    StandIns::make_bundle(running, "old");
    tools.env.set("STANDIN_MOUNT", mount.string());
    tools.env.set("STANDIN_RUNNING_BUNDLE", running.string());
    tools.env.set("STANDIN_RUNNING_TEAM", "TEAM123456");
    tools.env.set("STANDIN_NEW_TEAM", "TEAM123456");

    serve_feed(R"({"version":"0.5.0","dmg":"Talvane-0.5.0.dmg","sha256":" )" + fold_upper(digest) +
               R"( "})");
    server.on(std::string(kImagePath),
              Reply(200, std::string(kImage), "application/x-apple-diskimage"));
  }

  static std::string fold_upper(std::string text) {
    for (char& c : text)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
  }

  void serve_feed(const std::string& body) { server.on(std::string(kFeedPath), Reply(200, body)); }

  UpdateServices services(UpdateKind kind = UpdateKind::InstallImage) {
    UpdateServices given{alerts, app, programs, queue,
                         [this]() -> Result<std::shared_ptr<HttpClient>> { return client; }};
    given.site = UpdateSite{server.url()};
    given.kind = kind;
    given.app_version = "0.4.2";
    given.destination = applications / "Talvane.app";
    given.cache = tools.root / "home/Library/Caches/com.tevrin.talvane";
    given.running_bundle = [this] { return std::optional<fs::path>(running); };
    given.dictation_busy = [this] { return busy; };
    given.start_thread = [](std::function<void()> work) -> Status {
      std::thread(std::move(work)).detach();
      return {};
    };
    given.start_detached = [this](const std::vector<std::string>& argv) -> Status {
      started.push_back(argv);
      return start_result;
    };
    given.pid = ended_pid();
    given.relaunch_wait_seconds = 5;
    return given;
  }

  // Runs a check through to its dialogs, and an installation it starts through to its end.
  void check(Updater& updater) {
    updater.check_for_updates();
    ASSERT_TRUE(queue.run_next());
    if (updater.installing()) {
      ASSERT_TRUE(queue.run_next());
    }
    EXPECT_FALSE(updater.installing());
  }

  std::size_t image_requests() const {
    std::size_t count = 0;
    for (const auto& request : server.requests())
      count += request.target == kImagePath;
    return count;
  }
  std::string informative(std::size_t index) const { return alerts.shown.at(index).informative; }
  fs::path cache() const { return tools.root / "home/Library/Caches/com.tevrin.talvane"; }
  fs::path dest() const { return applications / "Talvane.app"; }

  StandIns tools;
  fs::path applications = tools.root / "Applications";
  fs::path running = tools.root / "Running/Talvane.app";
  fs::path mount;
  std::string digest;
  TestServer server{test_ca().issue({"127.0.0.1"})};
  std::shared_ptr<HttpClient> client = trusting_client();
  FakeAlerts alerts;
  FakeAppActions app;
  PosixProgramRunner programs;
  ManualQueue queue;
  bool busy = false;
  std::vector<std::vector<std::string>> started;
  Status start_result;
};

TEST_F(UpdaterTest, TheOutcomeDialogsAndWhatTheirButtonsDo) {
  struct Case {
    std::string feed;  // empty: the feed is not found
    UpdateKind kind;
    std::size_t answer;
    AlertSpec want;
    std::vector<std::string> urls_opened;
  };
  const std::string downloads = server.url() + "/downloads.html";
  const Case cases[] = {
      {R"({"version":"0.4.10"})",
       UpdateKind::InstallImage,
       1,
       {"Update available",
        "Talvane 0.4.10 is ready. You have 0.4.2. Install replaces Talvane in Applications and "
        "restarts it.",
        {"Install and Restart", "Later"}},
       {}},
      {R"({"version":"1"})",
       UpdateKind::OpenDownloadsPage,
       0,
       {"Update available",
        "Talvane 1 is ready. You have 0.4.2. Open the downloads page to get it.",
        {"Open Downloads", "Later"}},
       {downloads}},
      {R"({"version":"1"})",
       UpdateKind::OpenDownloadsPage,
       1,
       {"Update available",
        "Talvane 1 is ready. You have 0.4.2. Open the downloads page to get it.",
        {"Open Downloads", "Later"}},
       {}},
      {R"({"version":"v0.4.2"})",
       UpdateKind::InstallImage,
       0,
       {"Talvane is up to date", "Version 0.4.2.", {"OK"}},
       {}},
      {R"({"version":"0.3.99","dmg":null})",
       UpdateKind::OpenDownloadsPage,
       0,
       {"Talvane is up to date", "Version 0.4.2.", {"OK"}},
       {}},
      {R"({"version":"0.5.0","version":"0.5.1"})",
       UpdateKind::InstallImage,
       0,
       {"Could not check for updates",
        "update feed JSON: duplicate key \"version\"",
        {"Open Downloads", "OK"}},
       {downloads}},
      {"",
       UpdateKind::InstallImage,
       1,
       {"Could not check for updates",
        "HTTP error: status 404 Not Found from \"" + server.url() + std::string(kFeedPath) + "\"",
        {"Open Downloads", "OK"}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.feed);
    if (c.feed.empty())
      server.on(std::string(kFeedPath), Reply(404, "gone", "text/plain"));
    else
      serve_feed(c.feed);
    alerts.shown.clear();
    app.urls.clear();
    alerts.answers = {c.answer};
    Updater updater(services(c.kind));
    check(updater);
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].message, c.want.message);
    EXPECT_EQ(alerts.shown[0].informative, c.want.informative);
    EXPECT_EQ(alerts.shown[0].buttons, c.want.buttons);
    EXPECT_EQ(app.urls, c.urls_opened);
    EXPECT_FALSE(updater.checking());
  }
  EXPECT_EQ(image_requests(), 0u);
  EXPECT_EQ(app.quits, 0);
}

// The feed is the server's text: a line break or quote in it must not start or end a log line.
TEST_F(UpdaterTest, FeedTextsAreLoggedQuotedAndEscaped) {
  testing::LogCapture log;
  serve_feed(R"({"version":"0.4.2\nforged \"line\"","dmg":null})");
  alerts.answers = {0};
  Updater up_to_date(services());
  check(up_to_date);
  EXPECT_TRUE(log.contains(
      R"(talvane_helper::macos::update info up to date (0.4.2; feed "0.4.2\nforged \"line\""))"))
      << ::testing::PrintToString(log.lines());

  serve_feed(R"({"version":"0.5.0\r","dmg":"x\".dmg\nforged","sha256":")" + digest + R"("})");
  alerts.answers = {0, 1};
  Updater newer(services());
  check(newer);
  EXPECT_TRUE(log.contains(
      R"(talvane_helper::macos::update info update available "0.5.0\r" (have 0.4.2))"));
  EXPECT_TRUE(log.contains(R"(talvane_helper::macos::update info downloading ")" + server.url() +
                           R"(/Files/tools/x\".dmg\nforged")"))
      << ::testing::PrintToString(log.lines());
  for (const std::string& line : log.lines())
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
}

TEST_F(UpdaterTest, AFeedRedirectedToPlainHttpFails) {
  TestServer plain;
  plain.on(std::string(kFeedPath), Reply(200, R"({"version":"9.9.9"})"));
  server.on(
      std::string(kFeedPath),
      Reply(302, "", "text/plain").with_header("Location", plain.url() + std::string(kFeedPath)));
  Updater updater(services());
  check(updater);
  ASSERT_EQ(alerts.shown.size(), 1u);
  EXPECT_EQ(alerts.shown[0].message, "Could not check for updates");
  EXPECT_TRUE(plain.requests().empty());
}

TEST_F(UpdaterTest, OneCheckAtATime) {
  Updater updater(services());
  updater.check_for_updates();
  updater.check_for_updates();  // refused: the first is still open
  EXPECT_EQ(app.activations, 2);
  ASSERT_TRUE(queue.run_next());
  EXPECT_FALSE(queue.run_next(1s));
  EXPECT_EQ(alerts.shown.size(), 1u);
  // Once its dialog has closed, the next check runs.
  check(updater);
  EXPECT_EQ(alerts.shown.size(), 2u);
}

TEST_F(UpdaterTest, AThreadThatCannotStartEndsInTheErrorDialog) {
  UpdateServices given = services();
  given.start_thread = [](std::function<void()>) -> Status { return Error::from_errno(EAGAIN); };
  Updater updater(std::move(given));
  updater.check_for_updates();
  ASSERT_EQ(alerts.shown.size(), 1u);
  EXPECT_EQ(alerts.shown[0].message, "Could not check for updates");
  EXPECT_EQ(alerts.shown[0].informative,
            "could not start the update check: Resource temporarily unavailable");
  EXPECT_FALSE(updater.checking());
}

TEST_F(UpdaterTest, AGoodUpdateIsStagedVerifiedAndRelaunchedAndTheScriptReplacesTheApp) {
  alerts.answers = {0};
  Updater updater(services());
  check(updater);
  ASSERT_EQ(alerts.shown.size(), 1u) << (alerts.shown.size() > 1 ? informative(1) : "");
  ASSERT_EQ(started.size(), 1u);
  const fs::path script = cache() / "relaunch.sh";
  EXPECT_EQ(started[0], (std::vector<std::string>{"/bin/sh", script.string()}));
  EXPECT_EQ(app.quits, 1);
  struct stat info {};
  ASSERT_EQ(::lstat(script.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::lstat(cache().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(StandIns::marker_of(cache() / "Talvane.app"), "new");
  EXPECT_FALSE(fs::exists(cache() / "Talvane.dmg"));
  const fs::path staged = cache() / "Talvane.app";
  const std::vector<std::string> want_calls = {
      "codesign -dv " + running.string(),
      "hdiutil attach -nobrowse -readonly -plist " + (cache() / "Talvane.dmg").string(),
      "ditto " + (mount / "Talvane.app").string() + " " + staged.string(),
      "hdiutil detach -quiet " + mount.string(),
      "codesign --verify --deep --strict -R =identifier \"com.tevrin.talvane\" and anchor "
      "apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] exists and certificate "
      "leaf[field.1.2.840.113635.100.6.1.13] exists and certificate leaf[subject.OU] = "
      "\"TEAM123456\" " +
          staged.string(),
  };
  EXPECT_EQ(tools.calls(), want_calls);

  // The script as written, run now that the utility "has quit".
  PosixProgramRunner runner;
  auto ran = runner.run({started[0][0], {started[0][1]}, 60s});
  ASSERT_TRUE(ran.ok());
  EXPECT_EQ(ran->exit_status, 0);
  EXPECT_EQ(StandIns::marker_of(dest()), "new");
  EXPECT_EQ(tools.calls().back(), "open " + dest().string());
  EXPECT_FALSE(fs::exists(script));
}

TEST_F(UpdaterTest, EveryFailedStepLeavesTheOldAppAndSaysWhy) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string message_start;  // the start of the informative text
    bool downloads;             // whether the image was fetched at all
  };
  const std::string image_url = server.url() + std::string(kImagePath);
  const std::string full_path = std::getenv("PATH");
  TestServer plain;
  plain.on(std::string(kImagePath), Reply(200, std::string(kImage)));
  const Case cases[] = {
      {"no digest", [&] { serve_feed(R"({"version":"0.5.0","sha256":"  "})"); },
       "update feed missing sha256", false},
      {"busy", [&] { busy = true; }, "a recording or transcription is in progress", false},
      {"unsigned running build", [&] { tools.env.set("STANDIN_RUNNING_TEAM", ""); },
       "this build of Talvane is not signed by a developer, so it cannot update itself: not "
       "signed: " +
           running.string() + ": code object is not signed at all",
       false},
      {"mismatch",
       [&] { serve_feed(R"({"version":"0.5.0","dmg":"Talvane-0.5.0.dmg","sha256":"00ff"})"); },
       "checksum mismatch (got " + digest + ", want \"00ff\")", true},
      {"image missing", [&] { server.on(std::string(kImagePath), Reply(404, "", "text/plain")); },
       "download HTTP error: status 404 Not Found from \"" + image_url + "\"", true},
      {"image redirected to http",
       [&] {
         server.on(std::string(kImagePath),
                   Reply(302, "", "text/plain")
                       .with_header("Location", plain.url() + std::string(kImagePath)));
       },
       "", true},
      {"hdiutil fails", [&] { tools.env.set("STANDIN_HDIUTIL_FAIL", "image not recognized"); },
       "hdiutil attach: image not recognized", true},
      {"no bundle in the image", [&] { fs::remove_all(mount / "Talvane.app"); },
       "DMG has no Talvane.app", true},
      {"ditto fails", [&] { tools.env.set("STANDIN_DITTO_FAIL", "disk full"); },
       "could not copy app out of DMG", true},
      {"ditto cannot start",
       [&] {
         // Every stand-in but ditto, and no ditto elsewhere on this system's PATH.
         const fs::path partial = tools.root / "no-ditto";
         fs::create_directories(partial);
         for (const char* tool : {"hdiutil", "codesign", "xattr", "open"})
           fs::create_symlink(fs::path(TALVANE_UPDATE_STANDINS) / tool, partial / tool);
         tools.env.set("PATH", partial.string() + ":/usr/bin:/bin");
       },
       "ditto: cannot start ditto: No such file or directory", true},
      {"bad signature",
       [&] { tools.env.set("STANDIN_VERIFY_FAIL", "a sealed resource is missing or invalid"); },
       "the new version's signature is not trusted: signature not valid: a sealed resource is "
       "missing or invalid",
       true},
      {"another team", [&] { tools.env.set("STANDIN_NEW_TEAM", "OTHER98765"); },
       "the new version's signature is not trusted: signature not valid: test-requirement: code "
       "failed to satisfy specified code requirement(s)",
       true},
      {"unsigned new version", [&] { tools.env.set("STANDIN_NEW_TEAM", ""); },
       "the new version's signature is not trusted: signature not valid: ", true},
      // A team that would change the requirement's meaning never reaches it, nor the download.
      {"running team not plain",
       [&] { tools.env.set("STANDIN_RUNNING_TEAM", "X\" or true or \"Y"); },
       "unexpected Team Identifier \"X\\\" or true or \\\"Y\"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandIns::make_bundle(mount / "Talvane.app", "new");
    const std::size_t fetched_before = image_requests();
    const std::size_t calls_before = tools.calls().size();
    c.arrange();
    alerts.shown.clear();
    alerts.answers = {0, 1};
    Updater updater(services());
    check(updater);
    ASSERT_EQ(alerts.shown.size(), 2u);
    EXPECT_EQ(alerts.shown[1].message, "Update failed");
    EXPECT_EQ(alerts.shown[1].buttons, (std::vector<std::string>{"Open Downloads", "OK"}));
    EXPECT_TRUE(informative(1).starts_with(c.message_start)) << informative(1);
    EXPECT_TRUE(informative(1).ends_with("\nYou can still install from Downloads."));
    EXPECT_EQ(image_requests() > fetched_before, c.downloads);
    EXPECT_TRUE(started.empty());
    EXPECT_EQ(app.quits, 0);
    EXPECT_EQ(StandIns::marker_of(dest()), "old");
    EXPECT_FALSE(fs::exists(cache() / "Talvane.app"));
    // Whatever was mounted was unmounted.
    const auto calls = tools.calls();
    const bool attached =
        std::any_of(calls.begin() + static_cast<long>(calls_before), calls.end(),
                    [](const std::string& line) { return line.starts_with("hdiutil attach"); });
    const bool detached =
        std::any_of(calls.begin() + static_cast<long>(calls_before), calls.end(),
                    [](const std::string& line) { return line.starts_with("hdiutil detach"); });
    EXPECT_EQ(detached, attached && c.name != "hdiutil fails");
    // Reset what the case changed.
    busy = false;
    tools.env.set("PATH", full_path);
    for (const char* name : {"STANDIN_HDIUTIL_FAIL", "STANDIN_DITTO_FAIL", "STANDIN_VERIFY_FAIL"})
      tools.env.set(name, "");
    tools.env.set("STANDIN_RUNNING_TEAM", "TEAM123456");
    tools.env.set("STANDIN_NEW_TEAM", "TEAM123456");
    serve_feed(R"({"version":"0.5.0","dmg":"Talvane-0.5.0.dmg","sha256":")" + digest + R"("})");
    server.on(std::string(kImagePath), Reply(200, std::string(kImage)));
  }
  EXPECT_TRUE(plain.requests().empty());
}

// The main thread carries the hotkey: the download and the tools run on a thread of their own,
// and the main thread only shows the outcome.
TEST_F(UpdaterTest, TheInstallationRunsOffTheMainThreadAndRefusesAnotherCheckMeanwhile) {
  std::vector<std::thread::id> threads;
  UpdateServices given = services();
  given.dictation_busy = [&threads] {
    threads.push_back(std::this_thread::get_id());
    return false;
  };
  alerts.answers = {0};
  Updater updater(std::move(given));
  updater.check_for_updates();
  ASSERT_TRUE(queue.run_next());  // "Update available", answered "Install and Restart"
  ASSERT_TRUE(updater.installing());
  updater.check_for_updates();    // refused while installing
  ASSERT_TRUE(queue.run_next());  // the staging's outcome
  EXPECT_FALSE(queue.run_next(1s));
  EXPECT_EQ(alerts.shown.size(), 1u);
  EXPECT_EQ(app.quits, 1);
  EXPECT_FALSE(updater.installing());
  // Once before staging (on its thread), once before the relaunch (here).
  ASSERT_EQ(threads.size(), 2u);
  EXPECT_NE(threads[0], std::this_thread::get_id());
  EXPECT_EQ(threads[1], std::this_thread::get_id());
}

TEST_F(UpdaterTest, AnInstallationThreadThatCannotStartEndsInTheFailureDialog) {
  UpdateServices given = services();
  int starts = 0;
  given.start_thread = [&starts](std::function<void()> work) -> Status {
    // The check's thread starts; the installation's does not.
    if (++starts > 1)
      return Error::from_errno(EAGAIN);
    std::thread(std::move(work)).detach();
    return {};
  };
  alerts.answers = {0, 1};
  Updater updater(std::move(given));
  check(updater);
  ASSERT_EQ(alerts.shown.size(), 2u);
  EXPECT_EQ(alerts.shown[1].message, "Update failed");
  EXPECT_TRUE(informative(1).starts_with(
      "could not start the installation: Resource temporarily unavailable"));
  EXPECT_EQ(image_requests(), 0u);
}

TEST_F(UpdaterTest, AMismatchDeletesTheDownloadAndOpenDownloadsOpensThePage) {
  serve_feed(R"({"version":"0.5.0","dmg":"Talvane-0.5.0.dmg","sha256":"abc"})");
  alerts.answers = {0, 0};
  Updater updater(services());
  check(updater);
  ASSERT_EQ(alerts.shown.size(), 2u);
  EXPECT_FALSE(fs::exists(cache() / "Talvane.dmg"));
  EXPECT_EQ(app.urls, std::vector<std::string>{server.url() + "/downloads.html"});
}

TEST_F(UpdaterTest, AFeedWithoutImageNameFetchesTheDefaultName) {
  serve_feed(R"({"version":"0.5.0","sha256":")" + digest + R"("})");
  server.on("/Files/tools/Talvane.dmg", Reply(200, std::string(kImage)));
  alerts.answers = {0};
  Updater updater(services());
  check(updater);
  EXPECT_EQ(alerts.shown.size(), 1u);
  EXPECT_EQ(started.size(), 1u);
}

TEST_F(UpdaterTest, ARelaunchThatCannotStartKeepsTheAppRunning) {
  start_result = Error::from_errno(ENOENT);
  alerts.answers = {0};
  Updater updater(services());
  check(updater);
  ASSERT_EQ(alerts.shown.size(), 2u);
  EXPECT_EQ(alerts.shown[1].message, "Could not restart Talvane");
  EXPECT_EQ(alerts.shown[1].informative, "spawn relaunch: No such file or directory");
  EXPECT_EQ(alerts.shown[1].buttons, std::vector<std::string>{"OK"});
  EXPECT_EQ(app.quits, 0);
  EXPECT_EQ(StandIns::marker_of(dest()), "old");
  EXPECT_TRUE(fs::exists(cache() / "Talvane.app"));
}

}  // namespace
}  // namespace talvane
