#include "core/update/updater.h"

#include <unistd.h>

#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/base/replace_file.h"
#include "core/base/text.h"
#include "core/build_settings.h"
#include "core/dictation/busy.h"
#include "core/dictation/hold_state.h"
#include "core/log/log.h"
#include "core/login/running_executable.h"
#include "core/net/client.h"
#include "core/update/cache_folder.h"
#include "core/update/code_signature.h"
#include "core/update/disk_image.h"
#include "core/update/relaunch_script.h"
#include "core/update/sha256_file.h"

namespace talvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kFeedTimeout = 8s;
constexpr auto kImageTimeout = 120s;
// Far above any real image; a site that sends more is not sending an update.
constexpr std::uint64_t kImageLimit = std::uint64_t{2} << 30;

constexpr std::string_view kStillInstallable = "You can still install from Downloads.";

Status start_short_lived_thread(std::function<void()> work) {
  try {
    std::thread(std::move(work)).detach();
    return {};
  } catch (const std::system_error& failure) {
    return Error::from_error_code(failure.code());
  }
}

// Keeps a flag set for one scope.
class Flag {
 public:
  explicit Flag(bool& flag) : flag_(flag) { flag_ = true; }
  ~Flag() { flag_ = false; }
  Flag(const Flag&) = delete;
  Flag& operator=(const Flag&) = delete;

 private:
  bool& flag_;
};

Error busy_error() {
  return Error("a recording or transcription is in progress; try again when it is done");
}

// The running application's signing team: an unsigned developer build cannot vouch for any
// download, so it refuses to replace itself.
Result<std::string> running_team(UpdateServices& services) {
  const auto bundle = services.running_bundle();
  if (!bundle)
    return Error(
        "this copy of Talvane is not inside an application bundle, so it cannot "
        "update itself");
  auto team = team_identifier(services.programs, *bundle);
  if (!team)
    return std::move(team).error().context(
        "this build of Talvane is not signed by a developer, so it cannot update itself");
  // Checked before the download, whose verification needs it.
  if (auto requirement = team_requirement(*team); !requirement)
    return std::move(requirement).error();
  return team;
}

Status destination_writable(const fs::path& destination) {
  const fs::path folder = destination.parent_path();
  if (::access(folder.c_str(), W_OK | X_OK) != 0)
    return Error::from_errno(errno).context(fmt::format("cannot write to {}", folder.string()));
  return {};
}

std::string expected_digest(const std::string& sha256) {
  return fold_ascii_lower(trim_unicode(sha256));
}

}  // namespace

UpdateKind build_update_kind() {
#if defined(__APPLE__)
  return UpdateKind::InstallImage;
#else
  return UpdateKind::OpenDownloadsPage;
#endif
}

UpdateServices application_update_services(Alerts& alerts, AppActions& app, ProgramRunner& programs,
                                           MainQueue& main_queue) {
  UpdateServices services{alerts, app, programs, main_queue, [] { return shared_client(); }};
  services.app_version = std::string(kAppVersion);
  services.cache = cache_dir();
  services.running_bundle = []() -> std::optional<fs::path> {
    const auto executable = running_executable();
    if (!executable)
      return std::nullopt;
    return bundle_of(*executable);
  };
  services.dictation_busy = [] { return KEY_HELD.load() || worker_busy(); };
  services.start_thread = start_short_lived_thread;
  services.start_detached = start_detached;
  services.pid = static_cast<long>(::getpid());
  return services;
}

AlertSpec check_failed_alert(const Error& error) {
  return {"Could not check for updates", error.to_string(), {"Open Downloads", "OK"}};
}

AlertSpec update_available_alert(UpdateKind kind, const Remote& remote,
                                 std::string_view app_version) {
  if (kind == UpdateKind::OpenDownloadsPage) {
    return {"Update available",
            fmt::format("Talvane {} is ready. You have {}. Open the downloads page to get it.",
                        remote.version, app_version),
            {"Open Downloads", "Later"}};
  }
  return {"Update available",
          fmt::format("Talvane {} is ready. You have {}. Install replaces Talvane in "
                      "Applications and restarts it.",
                      remote.version, app_version),
          {"Install and Restart", "Later"}};
}

AlertSpec up_to_date_alert(std::string_view app_version) {
  return {"Talvane is up to date", fmt::format("Version {}.", app_version), {"OK"}};
}

AlertSpec install_failed_alert(const Error& error) {
  return {"Update failed",
          error.to_string() + "\n" + std::string(kStillInstallable),
          {"Open Downloads", "OK"}};
}

AlertSpec restart_failed_alert(const Error& error) {
  return {"Could not restart Talvane", error.to_string(), {"OK"}};
}

Result<Remote> fetch_remote(const HttpClient& client, const UpdateSite& site) {
  auto body = get_text(client, site.feed_url(), kFeedTimeout);
  if (!body)
    return std::move(body).error();
  return parse_remote(*body).context("update feed JSON");
}

Updater::Updater(UpdateServices services) : services_(std::move(services)) {}

void Updater::check_for_updates() {
  services_.app.activate();
  if (checking_ || installing_) {
    logger(kLogUpdate)->info("update check: one is already open");
    return;
  }
  checking_ = true;
  // The thread gets copies only: it shares nothing with the main thread but the posted result.
  auto fetch = [http = services_.http, site = services_.site, &queue = services_.main_queue,
                alive = std::weak_ptr<bool>(alive_), this] {
    Result<Remote> result = [&]() -> Result<Remote> {
      auto client = http();
      if (!client)
        return std::move(client).error();
      return fetch_remote(**client, site);
    }();
    queue.post([alive, this, result = std::move(result)]() mutable {
      if (alive.lock())
        show_result(std::move(result));
    });
  };
  if (Status started = services_.start_thread(std::move(fetch)); !started.ok())
    show_result(std::move(started).error().context("could not start the update check"));
}

void Updater::show_result(Result<Remote> result) {
  // Still open until its dialog is over; an installation it starts keeps further checks out
  // on its own.
  const Flag open(checking_);
  if (!result) {
    logger(kLogUpdate)->warn("update check: {}", result.error());
    if (services_.alerts.run_modal(check_failed_alert(result.error())) == 0)
      open_downloads();
    return;
  }
  const Remote& remote = *result;
  if (!is_newer(remote.version, services_.app_version)) {
    logger(kLogUpdate)
        ->info("up to date ({}; feed {})", services_.app_version, escaped_quoted(remote.version));
    services_.alerts.run_modal(up_to_date_alert(services_.app_version));
    return;
  }
  // The feed's texts are the server's: quoted and escaped, so they cannot forge a log line.
  logger(kLogUpdate)
      ->info("update available {} (have {})", escaped_quoted(remote.version),
             services_.app_version);
  if (services_.alerts.run_modal(
          update_available_alert(services_.kind, remote, services_.app_version)) != 0)
    return;
  if (services_.kind == UpdateKind::OpenDownloadsPage)
    open_downloads();
  else
    install(remote);
}

void Updater::open_downloads() {
  services_.app.open_url(services_.site.downloads_url());
}

void Updater::install(const Remote& remote) {
  if (installing_) {
    logger(kLogUpdate)->info("install: one is already under way");
    return;
  }
  installing_ = true;
  // The download may take two minutes and the tools as long again: never on the main thread,
  // whose key monitor must keep seeing the hotkey. The thread works on its own copy of the
  // services; the result goes back to the updater only while it still exists.
  auto work = [this, services = services_, remote, alive = std::weak_ptr<bool>(alive_)]() mutable {
    Result<fs::path> staged = stage(services, remote);
    services.main_queue.post([this, alive, staged = std::move(staged)]() mutable {
      if (alive.lock())
        finish_install(std::move(staged));
    });
  };
  if (Status started = services_.start_thread(std::move(work)); !started.ok())
    finish_install(std::move(started).error().context("could not start the installation"));
}

void Updater::finish_install(Result<fs::path> staged) {
  const Flag under_way(installing_);
  if (!staged) {
    logger(kLogUpdate)->warn("install: {}", staged.error());
    if (services_.alerts.run_modal(install_failed_alert(staged.error())) == 0)
      open_downloads();
    return;
  }
  if (Status relaunched = relaunch(*staged, staged->parent_path()); !relaunched.ok()) {
    logger(kLogUpdate)->warn("relaunch: {}", relaunched.error());
    services_.alerts.run_modal(restart_failed_alert(relaunched.error()));
  }
}

Result<fs::path> Updater::stage(UpdateServices& services, const Remote& remote) {
  if (!remote.sha256 || is_blank(*remote.sha256))
    return Error("update feed missing sha256");
  if (services.dictation_busy())
    return busy_error();
  auto team = running_team(services);
  if (!team)
    return std::move(team).error();
  if (Status writable = destination_writable(services.destination); !writable.ok())
    return std::move(writable).error();

  const std::string want = expected_digest(*remote.sha256);
  const std::string url = services.site.image_url(remote.dmg);
  if (!url.starts_with("https://"))
    return Error(fmt::format("refusing to download over plain HTTP: {}", escaped_quoted(url)));
  auto client = services.http();
  if (!client)
    return std::move(client).error();
  auto prepared = prepare_cache_dir(services.cache);
  if (!prepared)
    return std::move(prepared).error();
  const fs::path cache = *prepared;

  const fs::path image = cache / "Talvane.dmg";
  logger(kLogUpdate)->info("downloading {}", escaped_quoted(url));
  if (auto created = create_private_file(image, 0600); !created)
    return std::move(created).error();
  if (Status downloaded = download_file(**client, url, image, kImageTimeout, kImageLimit);
      !downloaded.ok())
    return std::move(downloaded).error();

  auto got = sha256_file(image);
  if (!got)
    return std::move(got).error();
  std::error_code ignored;
  if (*got != want) {
    fs::remove(image, ignored);
    return Error(fmt::format("checksum mismatch (got {}, want {})", *got, escaped_quoted(want)));
  }
  logger(kLogUpdate)->info("dmg sha256 ok");

  auto mount = attach_dmg(services.programs, image);
  if (!mount)
    return std::move(mount).error();
  const fs::path bundle = *mount / "Talvane.app";
  if (!fs::is_directory(fs::symlink_status(bundle, ignored))) {
    detach_dmg(services.programs, *mount);
    return Error("DMG has no Talvane.app");
  }
  const fs::path staged = cache / "Talvane.app";
  fs::remove_all(staged, ignored);
  auto copied = services.programs.run({"ditto", {bundle.string(), staged.string()}, {}});
  // Unmounted whatever ditto did, even when it could not start.
  detach_dmg(services.programs, *mount);
  fs::remove(image, ignored);
  if (!copied)
    return std::move(copied).error().context("ditto");
  if (!copied->succeeded()) {
    fs::remove_all(staged, ignored);
    return Error("could not copy app out of DMG");
  }

  // The digest comes from the same site as the image; the signature is what vouches for it:
  // codesign checks it against Apple's CA and this copy's team in one requirement.
  if (Status verified = verify_signature(services.programs, staged, *team); !verified.ok()) {
    fs::remove_all(staged, ignored);
    return std::move(verified).error().context("the new version's signature is not trusted");
  }
  return staged;
}

Status Updater::relaunch(const fs::path& staged, const fs::path& cache) {
  // The restart would end a transcription the worker is still delivering.
  if (services_.dictation_busy())
    return busy_error();
  if (Status writable = destination_writable(services_.destination); !writable.ok())
    return std::move(writable).error();
  const fs::path script_path = cache / "relaunch.sh";
  RelaunchPlan plan{services_.pid, staged, services_.destination, cache / "relaunch.log",
                    services_.relaunch_wait_seconds};
  auto script = create_private_file(script_path, 0700);
  if (!script)
    return std::move(script).error();
  if (Status wrote = write_all(script->get(), relaunch_script(plan)); !wrote.ok())
    return std::move(wrote).error().context(fmt::format("write {}", script_path.string()));
  script->reset();
  // /bin/sh itself, not a login shell: the user's profile has no say in what runs.
  if (Status started = services_.start_detached({"/bin/sh", script_path.string()}); !started.ok())
    return std::move(started).error().context("spawn relaunch");
  logger(kLogUpdate)->info("relaunch armed");
  services_.app.quit();
  return {};
}

}  // namespace talvane
