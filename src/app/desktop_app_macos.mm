// The macOS desktop: AppKit for the application, its loop, the status item, the windows and
// the pasteboard; Core Audio for sound; Core Graphics and Accessibility for the paste keys;
// launchd for Open at login.
#include <memory>
#include <utility>

#import <AppKit/AppKit.h>

#include "app/desktop_app.h"
#include "core/config/config.h"
#include "core/log/log.h"
#include "core/login/launchd_login_item.h"
#include "core/proc/posix_program_runner.h"
#include "core/shell/end_process.h"
#include "core/shell/show_later.h"
#import "platform/macos/appkit_views.h"
#include "platform/macos/audio_coreaudio.h"
#include "platform/macos/desktop_services.h"
#include "platform/macos/key_monitor_appkit.h"
#include "platform/macos/main_queue_runloop.h"
#import "platform/macos/talvane_app_delegate.h"

namespace talvane {
namespace {

class MacDesktopApp final : public DesktopApp {
 public:
  explicit MacDesktopApp(TalvaneAppDelegate* delegate) : delegate_(delegate) {}

  Desktop desktop() override {
    return {main_queue_, *workspace_,     *scripts_,   *key_events_,
            *clipboard_, *accessibility_, *microphone_};
  }
  AudioHost& audio() override { return *audio_; }
  KeyMonitor& key_monitor() override { return *key_monitor_; }
  // Start-up makes these before the event loop, outside the loop's autorelease pools.
  std::unique_ptr<OverlayView> make_overlay_view() override {
    @autoreleasepool {
      return make_appkit_overlay_view();
    }
  }
  std::unique_ptr<TrayView> make_tray_view() override {
    @autoreleasepool {
      return make_appkit_tray_view(delegate_);
    }
  }
  AppActions& app_actions() override { return *app_actions_; }
  Alerts& alerts() override { return *alerts_; }
  std::unique_ptr<SettingsView> make_settings_view() override {
    return make_appkit_settings_view();
  }
  LoginItem& login_item() override { return *login_item_; }

  // Returns once quit() has stopped the loop.
  int exec() override {
    [[NSApplication sharedApplication] run];
    return 0;
  }

 private:
  // The application holds its delegate weakly; this reference keeps it.
  TalvaneAppDelegate* delegate_;
  RunLoopMainQueue main_queue_;
  std::unique_ptr<Workspace> workspace_ = make_nsworkspace();
  std::unique_ptr<ScriptRunner> scripts_ = make_applescript_runner();
  std::unique_ptr<KeyEvents> key_events_ = make_cgevent_key_events();
  std::unique_ptr<Clipboard> clipboard_ = make_pasteboard_clipboard(main_queue_);
  std::unique_ptr<Accessibility> accessibility_ = make_ax_accessibility();
  std::unique_ptr<MicrophoneAccess> microphone_ = make_avfoundation_microphone_access();
  std::unique_ptr<AudioHost> audio_ = make_core_audio_host();
  std::unique_ptr<KeyMonitor> key_monitor_ = make_appkit_key_monitor();
  std::unique_ptr<AppActions> app_actions_ = make_appkit_app_actions();
  std::unique_ptr<Alerts> alerts_ = make_appkit_alerts();
  PosixProgramRunner runner_;
  std::unique_ptr<LoginItem> login_item_ = make_launchd_login_item(runner_);
};

}  // namespace

Result<std::unique_ptr<DesktopApp>> open_desktop_app() {
  @autoreleasepool {
    NSApplication* app = [NSApplication sharedApplication];
    // A status-bar utility: no Dock icon and no menu bar of its own until a window needs them.
    [app setActivationPolicy:NSApplicationActivationPolicyAccessory];
    TalvaneAppDelegate* delegate = [[TalvaneAppDelegate alloc] init];
    delegate.reopened = ^{
      logger(kLogShell)->info("opened again");
      show_later(!is_configured(load_or_default()));
    };
    delegate.terminating = ^{
      logger(kLogShell)->info("quit by the system (logout, restart or the Dock)");
      end_process(0);
    };
    [app setDelegate:delegate];
    return std::unique_ptr<DesktopApp>(std::make_unique<MacDesktopApp>(delegate));
  }
}

bool on_process_main_thread() {
  return [NSThread isMainThread];
}

}  // namespace talvane
