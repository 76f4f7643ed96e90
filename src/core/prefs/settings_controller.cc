#include "core/prefs/settings_controller.h"

#include <optional>
#include <string>
#include <string_view>

#include "core/audio/capture.h"
#include "core/base/text.h"
#include "core/config/config.h"
#include "core/dictation/hold_state.h"
#include "core/dictation/hold_to_talk.h"
#include "core/dictation/mic_name.h"
#include "core/hotkey/hotkey.h"
#include "core/log/log.h"

namespace talvane {
namespace {

std::string not_saved_message(const Error& error) {
  return "Settings not saved: " + error.to_string();
}

}  // namespace

void SettingsController::show(bool first_run) {
  if (open_) {
    // Typed entries stay; the key monitor asks again on every press while unconfigured.
    view_->raise();
    return;
  }
  form_ = make_settings_form(load_or_default(), first_run, input_names(services_.audio),
                             services_.login);
  view_.reset();
  view_ = services_.make_view();
  open_ = true;
  view_->open(form_, SettingsActions{
                         .save = [this] { save(); },
                         .paste_token = [this] { paste_token(); },
                         .toggle_login = [this](bool on) { toggle_login(on); },
                         .toggle_cleanup = [this](bool on) { toggle_cleanup(on); },
                         .open_accessibility = [this] { open_accessibility(); },
                         .closed = [this] { window_closed(); },
                     });
}

void SettingsController::save() {
  if (!open_)
    return;
  const SettingsInput input = view_->input();
  const Config config = apply_settings_input(load_or_default(), form_, input);

  // The hotkey and the microphone take effect at once, even if the file cannot be written.
  if (input.shortcut && *input.shortcut < form_.shortcut.items.size()) {
    if (const auto key = parse_hotkey(config.hotkey); key.ok()) {
      const bool changed = HOTKEY.get() != *key;
      apply_hotkey(*key);
      // A hold of the old key would otherwise wait for a release that now means nothing.
      if (changed)
        end_hold_for_new_hotkey();
    }
  }
  MIC_NAME.set(config.microphone);

  if (auto saved = talvane::save(config); !saved.ok()) {
    logger(kLogPrefs)->error("save config: {}", saved.error());
    // The window stays open so that nothing typed is lost; the user can fix the cause and retry.
    view_->show_error(not_saved_message(saved.error()));
  } else {
    logger(kLogPrefs)->info("settings saved server {} hold {} ready {}", config.server_url,
                            config.hotkey, is_configured(config));
    sync_from_config(services_.login, config.launch_at_login);
    view_->close();
  }
  if (services_.refresh_status_menus)
    services_.refresh_status_menus();
}

void SettingsController::paste_token() {
  if (!open_)
    return;
  const std::optional<std::string> text = services_.clipboard.text();
  if (!text)
    return;
  const std::string_view token = trim_unicode(*text);
  if (token.empty())
    return;
  view_->set_token(std::string(token));
}

void SettingsController::toggle_login(bool on) {
  if (!open_)
    return;
  if (auto changed = services_.login.set_enabled(on); !changed.ok()) {
    logger(kLogPrefs)->error("login item: {}", changed.error());
  } else {
    // Written now, so that closing the window without saving does not undo the choice at the
    // next start.
    Config config = load_or_default();
    config.launch_at_login = on;
    if (auto saved = talvane::save(config); !saved.ok()) {
      logger(kLogPrefs)->error("save config: {}", saved.error());
      view_->show_error(not_saved_message(saved.error()));
    }
  }
  view_->set_login_checked(services_.login.is_enabled());
}

void SettingsController::toggle_cleanup(bool on) {
  if (open_)
    view_->set_engine_enabled(on);
}

void SettingsController::open_accessibility() {
  services_.accessibility.open_settings_page();
}

void SettingsController::window_closed() {
  open_ = false;
}

}  // namespace talvane
