#include "core/prefs/settings_form.h"

#include <algorithm>
#include <utility>

#include "core/base/text.h"
#include "core/build_settings.h"
#include "core/hotkey/hotkey.h"
#include "core/hotkey/key_labels.h"
#include "core/local_server/bundled_server.h"

namespace talvane {
namespace {

Popup shortcut_popup(const Config& config) {
  Popup popup;
  const auto parsed = parse_hotkey(config.hotkey);
  const Hotkey current = parsed.ok() ? *parsed : kDefaultHotkey;
  for (const HotkeyInfo& entry : kHotkeys) {
    // A configured key this platform does not offer stays shown, so saving keeps it.
    if (!offered(entry.key) && entry.key != current)
      continue;
    if (entry.key == current)
      popup.selected = popup.items.size();
    popup.items.push_back({std::string(shown_label(entry.key)), std::string(entry.name)});
  }
  return popup;
}

Popup microphone_popup(const Config& config, const std::vector<std::string>& microphones) {
  Popup popup;
  popup.items.push_back({std::string(kSystemDefaultMicrophone), ""});
  for (const std::string& name : microphones)
    popup.items.push_back({name, name});
  if (config.microphone.empty())
    return popup;
  // The first item stands for the default device, even when a device has its name.
  const auto found =
      std::find_if(popup.items.begin() + 1, popup.items.end(),
                   [&](const PopupItem& item) { return item.value == config.microphone; });
  if (found != popup.items.end()) {
    popup.selected = static_cast<std::size_t>(found - popup.items.begin());
    return popup;
  }
  // Unplugged for now: offered anyway, so that saving keeps the user's choice.
  popup.items.push_back({config.microphone, config.microphone});
  popup.selected = popup.items.size() - 1;
  return popup;
}

Popup engine_popup(const Config& config) {
  Popup popup;
  popup.items = {{"Local", "local"}, {"Gemini", "gemini"}};
  popup.selected = normalize_cleanup_engine(config.cleanup_engine) == "gemini" ? 1 : 0;
  popup.enabled = config.cleanup;
  return popup;
}

Popup server_api_popup(const Config& config) {
  Popup popup;
  popup.items = {{"Talvane server (streaming, clean-up)", "talvane"},
                 {"OpenAI-compatible (/v1/audio/transcriptions)", "openai"}};
  popup.selected = speaks_openai(config) ? 1 : 0;
  return popup;
}

const PopupItem* selected_item(const Popup& popup, const std::optional<std::size_t>& place) {
  if (!place || *place >= popup.items.size())
    return nullptr;
  return &popup.items[*place];
}

}  // namespace

SettingsForm make_settings_form(const Config& config, bool first_run,
                                const std::vector<std::string>& microphones, LoginItem& login) {
  SettingsForm form;
  form.first_run = first_run;
  form.window_title = first_run ? "Welcome to Talvane" : "Talvane Settings";
  form.intro = first_run ? "Hold a key, speak, release. Text pastes into the app you were using."
                         : "Hold-to-talk dictation for your homelab server.";
  form.close_title = first_run ? "Get Started" : "Done";
  form.version = "Talvane " + std::string(kAppVersion);
  form.server_url = config.server_url;
  form.server_placeholder = std::string(kDefaultServerUrl);
  form.api_token = config.api_token;
  form.token_placeholder = "paste TALVANE_TOKEN from the server .env";
  form.server_api = server_api_popup(config);
  form.model = config.model;
  form.model_placeholder =
      std::string(default_model()) + " (asked of OpenAI-compatible servers only)";
  if (bundled_port(config, read_stored_token(server_token_file()))) {
    if (first_run)
      form.intro +=
          " The token is the bundled server's own, kept in " + server_token_file().string() + ".";
    form.engine_note = "The bundled server cleans up with Local only.";
  }
  if (speaks_openai(config))
    form.engine_note = "OpenAI-compatible servers get no clean-up.";
  form.shortcut = shortcut_popup(config);
  form.microphone = microphone_popup(config, microphones);
  form.engine = engine_popup(config);
  form.cleanup = config.cleanup;
  form.launch_at_login = config.launch_at_login || login.is_enabled();
  form.click_sound = config.click_sound;
  return form;
}

std::string clean_server_url(std::string_view typed) {
  std::string url(trim_unicode(typed));
  while (!url.empty() && url.back() == '/')
    url.pop_back();
  return url;
}

Config apply_settings_input(Config loaded, const SettingsForm& form, const SettingsInput& input) {
  Config config = std::move(loaded);
  config.server_url = clean_server_url(input.server_url);
  config.api_token = std::string(trim_unicode(input.api_token));
  const PopupItem* server_api = selected_item(form.server_api, input.server_api);
  config.server_api = std::string(normalize_server_api(server_api ? server_api->value : ""));
  config.model = std::string(trim_unicode(input.model));
  if (config.model.empty())
    config.model = std::string(default_model());
  if (const PopupItem* item = selected_item(form.shortcut, input.shortcut);
      item != nullptr && parse_hotkey(item->value).ok()) {
    config.hotkey = item->value;
  }
  const PopupItem* microphone = selected_item(form.microphone, input.microphone);
  config.microphone = microphone != nullptr ? microphone->value : "";
  const PopupItem* engine = selected_item(form.engine, input.engine);
  config.cleanup_engine =
      engine != nullptr && fold_ascii_lower(engine->value) == "gemini" ? "gemini" : "local";
  config.cleanup = input.cleanup;
  config.launch_at_login = input.launch_at_login;
  config.click_sound = input.click_sound;
  return config;
}

}  // namespace talvane
