#include "app/run.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string_view>

#include "app/desktop_app.h"
#include "core/base/text.h"
#include "core/build_settings.h"
#include "core/config/cleartext_server.h"
#include "core/config/config.h"
#include "core/dictation/cmd_channel.h"
#include "core/dictation/hold_commands.h"
#include "core/dictation/hold_state.h"
#include "core/dictation/hold_to_talk.h"
#include "core/dictation/kept_recordings.h"
#include "core/dictation/mic_name.h"
#include "core/dictation/recall_commands.h"
#include "core/dictation/worker.h"
#include "core/hotkey/hotkey.h"
#include "core/local_server/bundled_server.h"
#include "core/local_server/first_configuration.h"
#include "core/local_server/server_supervisor.h"
#include "core/log/log.h"
#include "core/login/running_executable.h"
#include "core/net/client.h"
#include "core/prefs/settings_window.h"
#include "core/proc/posix_program_runner.h"
#include "core/proc/posix_server_host.h"
#include "core/shell/accessibility_check.h"
#include "core/shell/end_process.h"
#include "core/shell/finish_launching.h"
#include "core/shell/menu_actions.h"
#include "core/shell/overlay.h"
#include "core/shell/show_later.h"
#include "core/shell/stop_signals.h"
#include "core/shell/waits.h"
#include "core/update/updater.h"
#include "core/upload/stream_upload.h"
#include "core/upload/upload.h"
#include "platform/paths.h"

namespace talvane {
namespace {

// A start-up failure the user must see even when nobody reads the log.
void report_fatal(std::string_view message) {
  logger(kLogShell)->error("{}", message);
  logger(kLogShell)->flush();
  std::fprintf(stderr, "talvane-helper: %.*s\n", static_cast<int>(message.size()), message.data());
}

// The bundled server's program, when this utility came with one.
std::optional<std::filesystem::path> bundled_server_program() {
  const auto executable = running_executable();
  return executable ? find_server_program(*executable, kInstallBinDir) : std::nullopt;
}

// A first start with no configuration at all, of an installed utility with its server beside
// it: dictation works from "Get Started" on, with nothing to look up. A build tree is left
// alone; its run command writes the first configuration itself.
void configure_bundled_server_if_new(const std::optional<std::filesystem::path>& program) {
  const auto executable = running_executable();
  std::error_code error;
  if (!program || !executable || program->parent_path() != executable->parent_path() ||
      std::filesystem::exists(config_file_path(), error) || error)
    return;
  if (Status written = write_bundled_configuration(kBundledServerPort); !written.ok())
    logger(kLogShell)->error("first configuration: {}", written.error());
  else
    logger(kLogShell)->info("first configuration written for the bundled server at {}",
                            bundled_server_url(kBundledServerPort));
}

}  // namespace

int run() {
  const std::optional<std::filesystem::path> server_program = bundled_server_program();
  configure_bundled_server_if_new(server_program);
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

  // The bundled server is started below and says itself when it listens; its abilities are
  // learnt at the first recording.
  const bool bundled = configured_bundled_server(server_program).has_value();
  if (is_configured(config) && !bundled && speaks_openai(config)) {
    // Such servers have no /health; their model list answers instead, and never streams.
    if (auto reachable = check_openai_server(config.server_url, config.api_token); !reachable) {
      logger(kLogShell)->warn("server not reachable: {}", reachable.error());
      overlay.flash_ms("No server", kFlashMs);
    } else {
      logger(kLogShell)->info("server reachable at {}", config.server_url);
    }
  } else if (is_configured(config) && !bundled) {
    if (auto reachable = check_health(config.server_url); !reachable.ok()) {
      logger(kLogShell)->warn("server not reachable: {}", reachable.error());
      overlay.flash_ms("No server", kFlashMs);
    } else {
      logger(kLogShell)->info("server reachable at {}", config.server_url);
      // The first recording then streams at once to a server that takes it.
      KNOWN_SERVER.remember(config.server_url, config.api_token, std::move(reachable).value());
    }
  }

  auto [sender, receiver] = make_cmd_channel();
  CMD_TX.set(sender);

  PosixServerHost server_host;
  ServerSupervisor server(
      server_host, [&server_program] { return configured_bundled_server(server_program); },
      [overlay](const std::string& text) { overlay.flash_ms(text, kCleanupErrorFlashMs); });
  server.start();

  spawn_worker(std::move(receiver), overlay,
               WorkerServices{app.audio(), desktop, transcribe_only, start_stream_shared,
                              KeptRecordings(kept_recordings_folder())});

  // Commands from the desktop's own key bindings take the key monitor's way, on the main thread.
  set_hold_command_handler([&queue = desktop.main_queue, sender = sender,
                            &workspace = desktop.workspace](HoldCommand command) {
    queue.post([command, sender, &workspace] { apply_hold_command(command, sender, workspace); });
  });
  set_recall_command_handler([&queue = desktop.main_queue, sender = sender,
                              &workspace = desktop.workspace](RecallCommand command) {
    queue.post([command, sender, &workspace] { apply_recall_command(command, sender, workspace); });
  });
  const auto recall = [sender = sender, &workspace = desktop.workspace](RecallCommand command) {
    apply_recall_command(command, sender, workspace);
  };
  install_hotkey(app.key_monitor(), std::move(sender), desktop.workspace);

  const std::function<void(bool)> open_settings = show_settings_window;
  const std::unique_ptr<TrayView> tray = app.make_tray_view();
  PosixProgramRunner programs;
  Updater updater(
      application_update_services(app.alerts(), app.app_actions(), programs, desktop.main_queue));
  MenuActions menu(ShellServices{*tray, app.audio(), app.app_actions(), open_settings,
                                 [&updater] { updater.check_for_updates(); }, recall});
  install_settings_window(SettingsServices{app.audio(), app.login_item(), desktop.accessibility,
                                           desktop.clipboard,
                                           [&app] { return app.make_settings_view(); },
                                           [&menu, &server] {
                                             menu.refresh_status_menus();
                                             server.reconsider();
                                           }});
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

  on_stop_signal(
      [&queue = desktop.main_queue, &app] { queue.post([&app] { app.app_actions().quit(); }); });

  const int status = app.exec();
  server.stop();
  end_process(status);
}

}  // namespace talvane
