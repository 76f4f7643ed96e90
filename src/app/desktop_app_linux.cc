// The Linux desktop: Qt for the application, its loop, the overlay and the clipboard; X11 for
// the keyboard, the windows and the paste keys; PulseAudio for sound.
#include <unistd.h>

#include <QApplication>
#include <QIcon>

#include "app/desktop_app.h"
#include "core/log/log.h"
#include "core/login/xdg_autostart_login_item.h"
#include "platform/linux/accessibility_x11.h"
#include "platform/linux/alerts_qt.h"
#include "platform/linux/app_actions_qt.h"
#include "platform/linux/audio_pulse.h"
#include "platform/linux/clipboard_qt.h"
#include "platform/linux/event_loop_end_qt.h"
#include "platform/linux/key_events_xtest.h"
#include "platform/linux/key_monitor_x11.h"
#include "platform/linux/main_queue_qt.h"
#include "platform/linux/overlay_qt.h"
#include "platform/linux/script_runner_linux.h"
#include "platform/linux/settings_view_qt.h"
#include "platform/linux/tray_qt.h"
#include "platform/linux/workspace_x11.h"
#include "platform/linux/x11_window.h"

namespace talvane {
namespace {

// QApplication keeps references to these for its whole life.
int g_argc = 1;
char g_program_name[] = "talvane-helper";
char* g_argv[] = {g_program_name, nullptr};

class LinuxDesktopApp final : public DesktopApp {
 public:
  LinuxDesktopApp(std::unique_ptr<X11Workspace> workspace,
                  std::unique_ptr<X11KeyMonitor> key_monitor)
      : workspace_(std::move(workspace)), key_monitor_(std::move(key_monitor)) {}

  Desktop desktop() override {
    return {main_queue_, *workspace_, scripts_, key_events_, clipboard_, accessibility_};
  }
  AudioHost& audio() override { return audio_; }
  KeyMonitor& key_monitor() override { return *key_monitor_; }
  std::unique_ptr<OverlayView> make_overlay_view() override {
    return std::make_unique<QtOverlayView>();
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

 private:
  QtMainQueue main_queue_;
  QtTrayView* tray_ = nullptr;  // kept by start-up for the life of the process
  std::unique_ptr<X11Workspace> workspace_;
  std::unique_ptr<X11KeyMonitor> key_monitor_;
  NoScriptRunner scripts_;
  XTestKeyEvents key_events_;
  QtClipboard clipboard_{main_queue_};
  X11Accessibility accessibility_;
  PulseAudioHost audio_;
  QtAppActions app_actions_;
  QtAlerts alerts_;
  std::unique_ptr<LoginItem> login_item_ = make_xdg_autostart_login_item();
};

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
  // Qt aborts the process when it cannot reach its display; ask X ourselves first.
  if (auto display = open_display(); !display)
    return std::move(display).error();
  // Everything else here speaks X11, so Qt must too, even inside a Wayland session.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "xcb");

  QApplication::setApplicationName("talvane-helper");
  // Never deleted: the detached worker thread uses the desktop until the process ends.
  new QApplication(g_argc, g_argv);
  // A menu-bar utility: closing a window (the settings, a dialog) does not end it.
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setWindowIcon(application_icon());
  QGuiApplication::setDesktopFileName(QStringLiteral("talvane-helper"));
  // A session ends with SIGTERM: leave as Quit does, the clipboard handed over first.
  end_event_loop_on_stop_signals();

  auto workspace = X11Workspace::open();
  if (!workspace)
    return std::move(workspace).error();
  auto key_monitor = X11KeyMonitor::open();
  if (!key_monitor)
    return std::move(key_monitor).error();
  return std::unique_ptr<DesktopApp>(std::make_unique<LinuxDesktopApp>(
      std::move(workspace).value(), std::move(key_monitor).value()));
}

// The process's first thread has the process's id.
bool on_process_main_thread() {
  return gettid() == getpid();
}

}  // namespace talvane
