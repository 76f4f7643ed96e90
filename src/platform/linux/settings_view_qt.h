// The settings and welcome window on Linux: a fixed 520 by 500 Qt dialog laid out as designed,
// brought to the front on the desktop the user is on.
#pragma once

#include <memory>
#include <string>

#include "platform/settings_view.h"

class QDialog;
class QMenu;

namespace talvane {

// The tool tip of "Accessibility Settings", which X11 has nothing to open for.
inline constexpr char kNoAccessibilityPermissionTip[] =
    "No permission is needed on X11: Talvane can paste into any window.";

// Main thread only, with a QApplication that outlives it. Each control's object name is its
// role: "intro", "server_field", "token_field", "paste_button", "shortcut_popup",
// "microphone_popup", "cleanup_box", "engine_popup", "login_box", "click_box",
// "accessibility_button", "close_button", "version", "error", "menu_button", and "…_label" for
// the labels.
class QtSettingsView final : public SettingsView {
 public:
  // With `app_menu` (a desktop without a tray, where the tray's menu cannot be reached), the
  // window also has a "Menu" button that opens it; the menu must outlive the view.
  explicit QtSettingsView(QMenu* app_menu = nullptr);
  ~QtSettingsView() override;

  void open(const SettingsForm& form, SettingsActions actions) override;
  void raise() override;
  SettingsInput input() const override;
  void set_token(const std::string& token) override;
  void set_login_checked(bool checked) override;
  void set_engine_enabled(bool enabled) override;
  void show_error(const std::string& message) override;
  void close() override;

  // The window itself, for inspection.
  QDialog& window();

 private:
  struct Controls;
  std::unique_ptr<Controls> controls_;
};

std::unique_ptr<SettingsView> make_qt_settings_view(QMenu* app_menu = nullptr);

}  // namespace talvane
