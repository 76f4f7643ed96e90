// The platform's desktop as start-up wires it: the application object, its event loop and
// every desktop service, opened together so that a missing display fails before anything runs.
#pragma once

#include <memory>

#include "core/base/error.h"
#include "core/login/login_item.h"
#include "core/shell/desktop.h"
#include "platform/alerts.h"
#include "platform/app_actions.h"
#include "platform/audio_host.h"
#include "platform/key_monitor.h"
#include "platform/overlay_view.h"
#include "platform/settings_view.h"
#include "platform/tray_view.h"

namespace talvane {

class DesktopApp {
 public:
  virtual ~DesktopApp() = default;
  virtual Desktop desktop() = 0;
  virtual AudioHost& audio() = 0;
  virtual KeyMonitor& key_monitor() = 0;
  // Main thread. The overlay's window, hidden.
  virtual std::unique_ptr<OverlayView> make_overlay_view() = 0;
  // Main thread. The status menu's icon, not yet shown.
  virtual std::unique_ptr<TrayView> make_tray_view() = 0;
  virtual AppActions& app_actions() = 0;
  virtual Alerts& alerts() = 0;
  // Main thread. A settings window, not yet open.
  virtual std::unique_ptr<SettingsView> make_settings_view() = 0;
  virtual LoginItem& login_item() = 0;
  // Runs the event loop; returns its exit code if it ever ends.
  virtual int exec() = 0;
};

// Whether the caller runs on the process's main thread, the only one the desktop may use.
bool on_process_main_thread();

// Main thread, once. Fails with the reason when the desktop cannot be reached.
Result<std::unique_ptr<DesktopApp>> open_desktop_app();

}  // namespace talvane
