// The settings window's behaviour: what it shows, and what each of its controls does. Main
// thread only.
#pragma once

#include <memory>

#include "core/prefs/settings_form.h"
#include "core/prefs/settings_window.h"
#include "platform/settings_view.h"

namespace talvane {

class SettingsController {
 public:
  explicit SettingsController(SettingsServices services) : services_(std::move(services)) {}
  SettingsController(const SettingsController&) = delete;
  SettingsController& operator=(const SettingsController&) = delete;

  // Opens a window made from the configuration file, or brings the open one to the front.
  void show(bool first_run);
  bool is_open() const { return open_; }

  // The controls' actions.
  void save();
  void paste_token();
  void toggle_login(bool on);
  void toggle_cleanup(bool on);
  void open_accessibility();
  void window_closed();

 private:
  SettingsServices services_;
  // The latest window; a closed one is kept until the next show replaces it, since it may be
  // closing from inside its own event handling.
  std::unique_ptr<SettingsView> view_;
  SettingsForm form_;
  bool open_ = false;
};

}  // namespace talvane
