// A settings window held in memory. It records what it is asked to do ("view open", "view
// raise", "view token: …", "view login: on", "view engine: off", "view error: …", "view
// close") and answers input() with what the test typed, starting from the form as shown.
#pragma once

#include <string>
#include <utility>

#include "fakes/timeline.h"
#include "platform/settings_view.h"

namespace talvane::testing {

class FakeSettingsView : public SettingsView {
 public:
  explicit FakeSettingsView(Timeline& timeline) : timeline_(timeline) {}

  void open(const SettingsForm& form, SettingsActions actions) override {
    timeline_.record("view open");
    form_ = form;
    actions_ = std::move(actions);
    typed.server_url = form.server_url;
    typed.api_token = form.api_token;
    typed.shortcut = form.shortcut.selected;
    typed.microphone = form.microphone.selected;
    typed.engine = form.engine.selected;
    typed.cleanup = form.cleanup;
    typed.launch_at_login = form.launch_at_login;
    typed.click_sound = form.click_sound;
    engine_enabled = form.engine.enabled;
  }
  void raise() override { timeline_.record("view raise"); }
  SettingsInput input() const override { return typed; }
  void set_token(const std::string& token) override {
    timeline_.record("view token: " + token);
    typed.api_token = token;
  }
  void set_login_checked(bool checked) override {
    timeline_.record(checked ? "view login: on" : "view login: off");
    typed.launch_at_login = checked;
  }
  void set_engine_enabled(bool enabled) override {
    timeline_.record(enabled ? "view engine: on" : "view engine: off");
    engine_enabled = enabled;
  }
  void show_error(const std::string& message) override {
    timeline_.record("view error: " + message);
  }
  void close() override {
    timeline_.record("view close");
    closed_ = true;
    actions_.closed();
  }

  // The user closes the window with its close button.
  void close_by_button() {
    closed_ = true;
    actions_.closed();
  }

  const SettingsForm& form() const { return form_; }
  const SettingsActions& actions() const { return actions_; }
  bool closed() const { return closed_; }

  SettingsInput typed;
  bool engine_enabled = false;

 private:
  Timeline& timeline_;
  SettingsForm form_;
  SettingsActions actions_;
  bool closed_ = false;
};

}  // namespace talvane::testing
