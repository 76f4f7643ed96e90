// What the settings window shows, made from the configuration, and the configuration that the
// user's entries in it make.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/config.h"
#include "core/login/login_item.h"

namespace talvane {

// A pop-up item: its title, and what choosing it stores. Items are told apart by their place,
// never by their titles, which may repeat or look like one another.
struct PopupItem {
  std::string title;
  std::string value;

  friend bool operator==(const PopupItem&, const PopupItem&) = default;
};

struct Popup {
  std::vector<PopupItem> items;
  std::size_t selected = 0;
  bool enabled = true;
};

struct SettingsForm {
  bool first_run = false;
  std::string window_title;
  std::string intro;
  std::string close_title;
  std::string version;
  std::string server_url;
  std::string server_placeholder;
  std::string api_token;
  std::string token_placeholder;
  Popup server_api;  // values: "talvane", "openai"
  // The model an OpenAI-compatible server is asked for; the placeholder says so.
  std::string model;
  std::string model_placeholder;
  Popup shortcut;    // values: hotkey configuration names
  Popup microphone;  // values: device names; "" for the system's default
  Popup engine;      // values: "local", "gemini"
  // Shown beside the engines when the configuration names the bundled server, which cleans up
  // with one of them only, or an OpenAI-compatible server, which cleans up nothing; empty
  // otherwise.
  std::string engine_note;
  bool cleanup = false;
  bool launch_at_login = false;
  bool click_sound = false;
};

// What the user has in the controls when saving: the texts as typed, the pop-ups' selected
// places (none when nothing is selected) and the check boxes.
struct SettingsInput {
  std::string server_url;
  std::string api_token;
  std::optional<std::size_t> shortcut;
  std::optional<std::size_t> microphone;
  std::optional<std::size_t> engine;
  bool cleanup = false;
  bool launch_at_login = false;
  bool click_sound = false;
  std::optional<std::size_t> server_api{};
  std::string model{};
};

inline constexpr std::string_view kSystemDefaultMicrophone = "System default";

// The form for `config`. The microphones are the input devices' names in the system's order;
// a configured microphone that is not among them is offered too, after them, so that saving
// keeps it. "Open at login" is on when the configuration says so, otherwise when the login
// item is in place. When the configuration names the bundled server, the welcome text says
// where its token lives, and a note says which engines it serves.
SettingsForm make_settings_form(const Config& config, bool first_run,
                                const std::vector<std::string>& microphones, LoginItem& login);

// The entries as they are stored: `loaded` with every field the form edits replaced. The server
// URL loses surrounding white space and every trailing "/", the token and the model their
// surrounding white space (a blank model is the default one); a pop-up with nothing selected
// keeps the hotkey, and gives the default microphone, the local engine and the talvane kind.
Config apply_settings_input(Config loaded, const SettingsForm& form, const SettingsInput& input);

// The server URL as stored from what was typed.
std::string clean_server_url(std::string_view typed);

}  // namespace talvane
