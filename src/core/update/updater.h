// "Check for Updates…": the feed is fetched on a short-lived thread, the outcome is shown on
// the main thread, and on macOS a newer version is downloaded, checked and staged on another
// short-lived thread and installed by a script that outlives this process. Linux builds offer
// the downloads page instead.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/error.h"
#include "core/net/http_client.h"
#include "core/proc/program_runner.h"
#include "core/update/remote.h"
#include "core/update/update_site.h"
#include "platform/alerts.h"
#include "platform/app_actions.h"
#include "platform/main_queue.h"

namespace talvane {

// What a newer version leads to: installing its disk image (macOS) or the downloads page.
enum class UpdateKind : std::uint8_t { InstallImage, OpenDownloadsPage };

// This build's kind.
UpdateKind build_update_kind();

struct UpdateServices {
  Alerts& alerts;
  AppActions& app;  // the browser, bringing the application forward, quitting
  ProgramRunner& programs;
  MainQueue& main_queue;
  std::function<Result<std::shared_ptr<HttpClient>>()> http;
  UpdateSite site = default_update_site();
  UpdateKind kind = build_update_kind();
  std::string app_version{};
  // Where the new version is installed, whatever copy is running.
  std::filesystem::path destination = "/Applications/Talvane.app";
  // The preferred cache folder; none falls back to a fresh private one.
  std::optional<std::filesystem::path> cache{};
  // The running application's bundle, whose signer the update must share; none when the
  // executable lies in no bundle.
  std::function<std::optional<std::filesystem::path>()> running_bundle{};
  // Whether a recording or a transcription is under way, which a restart would lose.
  std::function<bool()> dictation_busy{};
  // Starts a short-lived thread running the work; fails when no thread can be made.
  std::function<Status(std::function<void()>)> start_thread{};
  // Starts the relaunch script: /bin/sh and the script's path, in a session of its own.
  std::function<Status(const std::vector<std::string>&)> start_detached{};
  long pid = 0;
  int relaunch_wait_seconds = 30;
};

// The services of the running application: the shared client, this build's site and kind,
// the running executable's bundle, the worker's busy state, this process.
UpdateServices application_update_services(Alerts& alerts, AppActions& app, ProgramRunner& programs,
                                           MainQueue& main_queue);

// The dialogs' texts.
AlertSpec check_failed_alert(const Error& error);
AlertSpec update_available_alert(UpdateKind kind, const Remote& remote,
                                 std::string_view app_version);
AlertSpec up_to_date_alert(std::string_view app_version);
AlertSpec install_failed_alert(const Error& error);
AlertSpec restart_failed_alert(const Error& error);

// GET the feed within 8 seconds and parse it; parse failures carry "update feed JSON".
Result<Remote> fetch_remote(const HttpClient& client, const UpdateSite& site);

// Main thread only; lives as long as the menu.
class Updater {
 public:
  explicit Updater(UpdateServices services);

  // The menu action: brings the application forward and fetches the feed on a thread of its
  // own; returns at once. Refused while an earlier check or its dialog is still open.
  void check_for_updates();
  // Shows the outcome; on request installs or opens the downloads page.
  void show_result(Result<Remote> result);
  void open_downloads();

  // Downloads, checks and stages the image's bundle on a short-lived thread, so that the
  // main thread goes on carrying key events and dictation meanwhile; then, back on the main
  // thread, relaunches. Either ends the application or shows one failure dialog.
  void install(const Remote& remote);

  bool checking() const { return checking_; }
  // From the start of an installation until its failure dialog has closed.
  bool installing() const { return installing_; }

 private:
  // Main thread: the staging's outcome.
  void finish_install(Result<std::filesystem::path> staged);

  // Every step before the relaunch; the staged bundle, in the cache folder, on success. Runs
  // on the installation's thread with a copy of the services.
  static Result<std::filesystem::path> stage(UpdateServices& services, const Remote& remote);
  // Writes and starts the relaunch script, then quits. Fails leaving everything running.
  Status relaunch(const std::filesystem::path& staged, const std::filesystem::path& cache);

  UpdateServices services_;
  bool checking_ = false;
  bool installing_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace talvane
