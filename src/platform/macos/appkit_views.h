// The windows and the status item of the macOS shell, drawn with AppKit. Main thread only;
// Objective-C++ only.
#pragma once

#include <memory>

#import "platform/macos/talvane_app_delegate.h"

#include "platform/alerts.h"
#include "platform/app_actions.h"
#include "platform/overlay_view.h"
#include "platform/settings_view.h"
#include "platform/tray_view.h"

namespace talvane {

// The floating pill near the bottom of the main screen, hidden.
std::unique_ptr<OverlayView> make_appkit_overlay_view();
// The status item in the menu bar and its menus, not yet shown; `delegate` is their items'
// target and the menus' delegate.
std::unique_ptr<TrayView> make_appkit_tray_view(TalvaneAppDelegate* delegate);
// A settings window, not yet open.
std::unique_ptr<SettingsView> make_appkit_settings_view();
std::unique_ptr<AppActions> make_appkit_app_actions();
// Modal NSAlerts.
std::unique_ptr<Alerts> make_appkit_alerts();

}  // namespace talvane
