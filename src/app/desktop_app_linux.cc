// The Linux desktop: Qt for the application, its loop and the overlay; PulseAudio for sound.
// In an X11 session, X11 for the keyboard, the windows and the paste keys, and Qt for the
// clipboard. In a Wayland session, commands bound in the compositor for the keyboard, sway for
// the windows where it runs, wtype (else the RemoteDesktop portal) for the paste keys and
// wl-copy for the clipboard.
#include <unistd.h>

#include <set>
#include <string>

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QTimer>

#include "app/desktop_app.h"
#include "core/log/log.h"
#include "core/login/xdg_autostart_login_item.h"
#include "core/proc/posix_program_runner.h"
#include "platform/linux/accessibility_wayland.h"
#include "platform/linux/accessibility_x11.h"
#include "platform/linux/alerts_qt.h"
#include "platform/linux/app_actions_qt.h"
#include "platform/linux/audio_pulse.h"
#include "platform/linux/clipboard_qt.h"
#include "platform/linux/clipboard_wl_copy.h"
#include "platform/linux/desktop_portal.h"
#include "platform/linux/event_loop_end_qt.h"
#include "platform/linux/global_shortcuts_portal.h"
#include "platform/linux/key_events_remote_desktop.h"
#include "platform/linux/key_events_wtype.h"
#include "platform/linux/key_events_xtest.h"
#include "platform/linux/key_monitor_commands.h"
#include "platform/linux/key_monitor_x11.h"
#include "platform/linux/kwin_active_window.h"
#include "platform/linux/main_queue_qt.h"
#include "platform/linux/microphone_access_linux.h"
#include "platform/linux/overlay_qt.h"
#include "platform/linux/remote_desktop_portal.h"
#include "platform/linux/script_runner_linux.h"
#include "platform/linux/settings_view_qt.h"
#include "platform/linux/tray_qt.h"
#include "platform/linux/wayland_session.h"
#include "platform/linux/workspace_wayland.h"
#include "platform/linux/workspace_x11.h"
#include "platform/linux/x11_window.h"
#include "platform/paths.h"

namespace talvane {
namespace {

// QApplication keeps references to these for its whole life.
int g_argc = 1;
char g_program_name[] = "talvane-helper";
char* g_argv[] = {g_program_name, nullptr};

// The session's own services for the windows, the keyboard, the paste keys, the clipboard and
// key injection.
struct SessionServices {
  std::unique_ptr<Workspace> workspace;
  std::unique_ptr<KeyMonitor> key_monitor;
  std::unique_ptr<KeyEvents> key_events;
  std::unique_ptr<Clipboard> clipboard;
  std::unique_ptr<Accessibility> accessibility;
};

class LinuxDesktopApp final : public DesktopApp {
 public:
  // Once, before any other call: the services depend on the application's main queue.
  void set_session(SessionServices session) { session_ = std::move(session); }

  Desktop desktop() override {
    return {main_queue_,         *session_.workspace,     scripts_,   *session_.key_events,
            *session_.clipboard, *session_.accessibility, microphone_};
  }
  AudioHost& audio() override { return audio_; }
  KeyMonitor& key_monitor() override { return *session_.key_monitor; }
  std::unique_ptr<OverlayView> make_overlay_view() override {
    auto view = std::make_unique<QtOverlayView>();
    overlay_ = view.get();
    return view;
  }
  std::unique_ptr<TrayView> make_tray_view() override {
    auto tray = std::make_unique<QtTrayView>(QApplication::windowIcon());
    tray_ = tray.get();
    return tray;
  }
  AppActions& app_actions() override { return app_actions_; }
  Alerts& alerts() override { return alerts_; }
  // Without a tray the window carries the tray's menu, so that Quit and the rest stay in reach.
  std::unique_ptr<SettingsView> make_settings_view() override {
    const bool no_tray = tray_ != nullptr && !tray_->tray_available();
    return make_qt_settings_view(no_tray ? &tray_->menu(MenuId::Status) : nullptr);
  }
  LoginItem& login_item() override { return *login_item_; }
  int exec() override { return QApplication::exec(); }
  MainQueue& main_queue() { return main_queue_; }

  // Main thread. A short notice flashes on the overlay; one that asks the user to act, or that
  // no overlay would show, stays in a window of its own until read.
  void tell_user(const std::string& text, bool needs_action) {
    const QString shown = QString::fromStdString(text);
    if (needs_action || overlay_ == nullptr || !overlay_->shows()) {
      auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Talvane"), shown);
      box->setAttribute(Qt::WA_DeleteOnClose);
      box->show();
      return;
    }
    overlay_->show_text(text);
    // Hidden later only if nothing newer (a recording) has taken the overlay meanwhile.
    QTimer::singleShot(kNoticeMs, [overlay = overlay_, text] {
      if (overlay->text() == text)
        overlay->hide();
    });
  }

 private:
  QtMainQueue main_queue_;
  SessionServices session_;
  QtTrayView* tray_ = nullptr;        // kept by start-up for the life of the process
  QtOverlayView* overlay_ = nullptr;  // likewise
  static constexpr int kNoticeMs = 4000;
  NoScriptRunner scripts_;
  OpenMicrophoneAccess microphone_;
  PulseAudioHost audio_;
  QtAppActions app_actions_;
  QtAlerts alerts_;
  std::unique_ptr<LoginItem> login_item_ = make_xdg_autostart_login_item();
};

// Shared by the Wayland services that run helper programs; they live as long as the process.
PosixProgramRunner& helper_programs() {
  static auto* programs = new PosixProgramRunner;
  return *programs;
}

Result<SessionServices> x11_session_services(MainQueue& main_queue) {
  auto workspace = X11Workspace::open();
  if (!workspace)
    return std::move(workspace).error();
  auto key_monitor = X11KeyMonitor::open();
  if (!key_monitor)
    return std::move(key_monitor).error();
  return SessionServices{std::move(workspace).value(), std::move(key_monitor).value(),
                         std::make_unique<XTestKeyEvents>(),
                         std::make_unique<QtClipboard>(main_queue),
                         std::make_unique<X11Accessibility>()};
}

Result<SessionServices> wayland_session_services(LinuxDesktopApp& app,
                                                 const std::set<std::string>& globals) {
  MainQueue& main_queue = app.main_queue();
  ProgramRunner& programs = helper_programs();
  auto workspace = std::make_unique<WaylandWorkspace>(programs);
  WaylandPaths paths = wayland_paths(globals, program_on_path("wtype"),
                                     program_on_path("wl-copy") && program_on_path("wl-paste"),
                                     workspace->knows_focus());
  paths.global_shortcuts_portal = portal_offers(kGlobalShortcutsInterface);
  const std::optional<uint> remote_desktop = portal_version(kRemoteDesktopInterface);
  paths.remote_desktop_portal = remote_desktop.has_value();
  paths.remote_desktop_remembers = remote_desktop.value_or(0) >= 2;
  paths.kde_plasma = current_desktop_is("KDE");
  std::unique_ptr<KeyEvents> key_events;
  // The portal only where wtype cannot type: it asks the user, wtype does not.
  if (!paths.can_type() && paths.remote_desktop_portal) {
    // The restore token lives beside the log, in the user's state folder.
    auto portal = RemoteDesktopPortal::open(log_file_path().parent_path() / "remote-desktop-token");
    paths.remote_desktop_portal = portal != nullptr;
    // Without sway, KWin (where it runs) says which window will take the paste keys.
    std::unique_ptr<KWinActiveWindow> kwin;
    if (portal && !workspace->knows_focus())
      kwin = KWinActiveWindow::open(log_file_path().parent_path() / "kwin-active-window.js");
    if (portal) {
      key_events =
          std::make_unique<RemoteDesktopKeyEvents>(std::move(portal), *workspace, std::move(kwin));
    }
  }
  if (!key_events)
    key_events = std::make_unique<WtypeKeyEvents>(programs, *workspace);
  // wl-copy without data control (mutter) maps a window of its own to take the focus for the
  // moment it sets the clipboard; Qt's clipboard serves only while one of ours has the focus,
  // which a hold-to-talk utility never has.
  std::unique_ptr<Clipboard> clipboard;
  if (paths.can_copy())
    clipboard = std::make_unique<WlCopyClipboard>(programs);
  else
    clipboard = std::make_unique<QtClipboard>(main_queue);
  auto key_monitor = std::make_unique<CommandsOnlyKeyMonitor>(
      [&app](const std::string& text, bool needs_action) { app.tell_user(text, needs_action); });
  return SessionServices{std::move(workspace), std::move(key_monitor), std::move(key_events),
                         std::move(clipboard), std::make_unique<WaylandAccessibility>(paths)};
}

// The icon of the tray, the About dialog and every window, compiled in from data/.
QIcon application_icon() {
  QIcon icon(QStringLiteral(":/talvane-helper.svg"));
  if (icon.pixmap(32, 32).isNull()) {
    // Qt draws SVG through a plugin of its own package (libqt6svg6).
    logger(kLogShell)->warn("cannot draw the application icon; using the theme's microphone");
    return QIcon::fromTheme(QStringLiteral("audio-input-microphone"));
  }
  return icon;
}

}  // namespace

Result<std::unique_ptr<DesktopApp>> open_desktop_app() {
  // Qt aborts the process when it cannot reach its display; ask the display ourselves first.
  const bool wayland = wayland_session();
  std::set<std::string> globals;
  if (wayland) {
    auto listed = wayland_globals();
    if (!listed)
      return std::move(listed).error();
    globals = std::move(listed).value();
    // Native windows, with X11 through XWayland as Qt's fallback.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
      qputenv("QT_QPA_PLATFORM", "wayland;xcb");
  } else {
    if (auto display = open_display(); !display)
      return std::move(display).error();
    // Everything else here speaks X11, so Qt must too.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
      qputenv("QT_QPA_PLATFORM", "xcb");
  }

  QApplication::setApplicationName("talvane-helper");
  // Never deleted: the detached worker thread uses the desktop until the process ends.
  new QApplication(g_argc, g_argv);
  // A menu-bar utility: closing a window (the settings, a dialog) does not end it.
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setWindowIcon(application_icon());
  QGuiApplication::setDesktopFileName(QStringLiteral("talvane-helper"));

  auto app = std::make_unique<LinuxDesktopApp>();
  auto session =
      wayland ? wayland_session_services(*app, globals) : x11_session_services(app->main_queue());
  if (!session)
    return std::move(session).error();
  app->set_session(std::move(session).value());
  return std::unique_ptr<DesktopApp>(std::move(app));
}

// The process's first thread has the process's id.
bool on_process_main_thread() {
  return gettid() == getpid();
}

}  // namespace talvane
