// The settings window as each platform draws it: it shows a form and reports the user's
// choices. Main thread only.
#pragma once

#include <functional>
#include <string>

#include "core/prefs/settings_form.h"

namespace talvane {

// What the window's controls do. Each runs on the main thread, from inside the window's own
// event handling.
struct SettingsActions {
  std::function<void()> save;         // the closing button, or Return anywhere in the window
  std::function<void()> paste_token;  // "Paste"
  std::function<void(bool on)> toggle_login;    // "Open at login" clicked; `on`: its new state
  std::function<void(bool on)> toggle_cleanup;  // "Attempt autocorrect" clicked
  std::function<void()> open_accessibility;     // "Accessibility Settings"
  std::function<void()> closed;  // the window has closed, by its close button or by close()
};

class SettingsView {
 public:
  virtual ~SettingsView() = default;
  // Builds the window from `form` (every control at its place in kSettingsLayout), wires its
  // controls to `actions`, gives the token field the focus and brings the window to the front
  // on the desktop the user is on. Called once per view.
  virtual void open(const SettingsForm& form, SettingsActions actions) = 0;
  // Brings the open window to the front on the desktop the user is on, edits untouched.
  virtual void raise() = 0;
  // What the controls hold now.
  virtual SettingsInput input() const = 0;
  // Replaces the token field's text and gives it the focus.
  virtual void set_token(const std::string& token) = 0;
  virtual void set_login_checked(bool checked) = 0;
  virtual void set_engine_enabled(bool enabled) = 0;
  // Shows why saving failed, in the window, until the next save.
  virtual void show_error(const std::string& message) = 0;
  // Closes the window; `closed` follows.
  virtual void close() = 0;
};

}  // namespace talvane
