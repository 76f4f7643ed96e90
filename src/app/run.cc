#include "app/run.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string_view>

#include "app/desktop_app.h"
#include "core/base/text.h"
#include "core/config/cleartext_server.h"
#include "core/config/config.h"
#include "core/dictation/cmd_channel.h"
#include "core/dictation/hold_state.h"
#include "core/dictation/hold_to_talk.h"
#include "core/dictation/mic_name.h"
#include "core/dictation/worker.h"
#include "core/hotkey/hotkey.h"
#include "core/log/log.h"
#include "core/net/client.h"
#include "core/prefs/settings_window.h"
#include "core/proc/posix_program_runner.h"
#include "core/shell/accessibility_check.h"
#include "core/shell/finish_launching.h"
#include "core/shell/menu_actions.h"
#include "core/shell/overlay.h"
#include "core/shell/show_later.h"
#include "core/shell/waits.h"
#include "core/update/updater.h"
#include "core/upload/upload.h"

namespace talvane {
namespace {

// A start-up failure the user must see even when nobody reads the log.
void report_fatal(std::string_view message) {
  logger(kLogShell)->error("{}", message);
  logger(kLogShell)->flush();
  std::fprintf(stderr, "talvane-helper: %.*s\n", static_cast<int>(message.size()), message.data());
}

// Ends the process without static destruction: the detached worker may be in the middle of a
// recording or an upload, still using the process-wide values that destruction would remove.
[[noreturn]] void end_process(int status) {
  logger(kLogApp)->flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace

int run() {
  const Config config = load_or_default();
  const auto parsed = parse_hotkey(config.hotkey);
  const Hotkey hotkey = parsed.ok() ? parsed.value() : kDefaultHotkey;
  apply_hotkey(hotkey);
  MIC_NAME.set(config.microphone);
  logger(kLogShell)->info("server {} hold {} mic {} ready {}", config.server_url, label(hotkey),
                          escaped_quoted(config.microphone), is_configured(config));
  warn_if_token_sent_in_clear(config.server_url);

  if (!on_process_main_thread()) {
    report_fatal("UI must run on the main thread");
    std::exit(EXIT_FAILURE);
  }

  auto opened = open_desktop_app();
  if (!opened) {
    report_fatal(std::move(opened).error().context("cannot start the desktop").to_string());
    return EXIT_FAILURE;
  }
  // Kept for the life of the process: the worker thread, detached, holds on to its services.
  DesktopApp& app = *std::move(opened).value().release();
  const Desktop desktop = app.desktop();

  ensure_accessibility(desktop.accessibility);

  const Overlay overlay(desktop.main_queue, app.make_overlay_view());

  if (is_configured(config)) {
    if (Status reachable = health(config.server_url); !reachable.ok()) {
      logger(kLogShell)->warn("server not reachable: {}", reachable.error());
      overlay.flash_ms("No server", kFlashMs);
    } else {
      logger(kLogShell)->info("server reachable at {}", config.server_url);
    }
  }

  auto [sender, receiver] = make_cmd_channel();
  CMD_TX.set(sender);

  spawn_worker(std::move(receiver), overlay, WorkerServices{app.audio(), desktop, transcribe_only});

  install_hotkey(app.key_monitor(), std::move(sender), desktop.workspace);

  const std::function<void(bool)> open_settings = show_settings_window;
  const std::unique_ptr<TrayView> tray = app.make_tray_view();
  PosixProgramRunner programs;
  Updater updater(
      application_update_services(app.alerts(), app.app_actions(), programs, desktop.main_queue));
  MenuActions menu(ShellServices{*tray, app.audio(), app.app_actions(), open_settings,
                                 [&updater] { updater.check_for_updates(); }});
  install_settings_window(SettingsServices{
      app.audio(), app.login_item(), desktop.accessibility, desktop.clipboard,
      [&app] { return app.make_settings_view(); }, [&menu] { menu.refresh_status_menus(); }});
  // Inside the event loop, as the desktop expects of a tray icon and a first window.
  desktop.main_queue.post(
      [&menu, &app, &open_settings] { finish_launching(menu, app.login_item(), open_settings); });
  // A key press, or a later start, asks for the window in the middle of its own handling:
  // the window opens once that is over. A later start's request that came in during start-up
  // is queued here, after the menu and the first window.
  set_show_later([&queue = desktop.main_queue](bool first_run) {
    logger(kLogShell)->info("opening the settings window (first_run={})", first_run);
    queue.post([first_run] { show_settings_window(first_run); });
  });

  const int status = app.exec();
  end_process(status);
}

}  // namespace talvane
