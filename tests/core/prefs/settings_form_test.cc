#include "core/prefs/settings_form.h"

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/build_settings.h"
#include "core/local_server/bundled_server.h"
#include "fakes/fake_login_item.h"
#include "fakes/timeline.h"
#include "support/temp_home.h"

namespace talvane {
namespace {

std::vector<std::string> titles(const Popup& popup) {
  std::vector<std::string> out;
  for (const PopupItem& item : popup.items)
    out.push_back(item.title);
  return out;
}

std::string selected_title(const Popup& popup) {
  return popup.items.at(popup.selected).title;
}

class SettingsFormTest : public ::testing::Test {
 protected:
  SettingsForm form(const Config& config, const std::vector<std::string>& microphones = {},
                    bool first_run = false) {
    return make_settings_form(config, first_run, microphones, login_);
  }

  testing::Timeline timeline_;
  testing::FakeLoginItem login_{timeline_};
};

// The bundled server: the welcome text says where its token is kept, and both forms say which
// engine it serves. Any other server, or another token, gets neither.
TEST_F(SettingsFormTest, TheBundledServerNamesItsTokenFileAndItsEngine) {
  const testing::TempHome home;
  home.write_config("server_url = \"x\"\napi_token = \"y\"\n");
  std::ofstream(server_token_file()) << "bundled-token\n";
  const std::string welcome =
      "Hold a key, speak, release. Text pastes into the app you were using. The token is the "
      "bundled server's own, kept in " +
      server_token_file().string() + ".";
  const std::string note = "The bundled server cleans up with Local only.";
  struct Case {
    const char* url;
    const char* token;
    bool first_run;
    std::string intro;
    std::string engine_note;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8800", "bundled-token", true, welcome, note},
      {"http://127.0.0.1:8800", "bundled-token", false,
       "Hold-to-talk dictation for your homelab server.", note},
      {"http://127.0.0.1:8800", "other-token", true,
       "Hold a key, speak, release. Text pastes into the app you were using.", ""},
      {"https://stt.example:8800", "bundled-token", true,
       "Hold a key, speak, release. Text pastes into the app you were using.", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " " + c.token);
    Config config;
    config.server_url = c.url;
    config.api_token = c.token;
    const SettingsForm shown = form(config, {}, c.first_run);
    EXPECT_EQ(shown.intro, c.intro);
    EXPECT_EQ(shown.engine_note, c.engine_note);
  }
}

TEST_F(SettingsFormTest, WelcomeAndNormalFormsDifferInThreeTextsOnly) {
  struct Case {
    bool first_run;
    const char* window_title;
    const char* intro;
    const char* close_title;
  };
  const Case cases[] = {
      {true, "Welcome to Talvane",
       "Hold a key, speak, release. Text pastes into the app you were using.", "Get Started"},
      {false, "Talvane Settings", "Hold-to-talk dictation for your homelab server.", "Done"},
  };
  Config config;
  config.server_url = "https://stt.example:8800";
  config.api_token = "secret";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.window_title);
    const SettingsForm shown = form(config, {}, c.first_run);
    EXPECT_EQ(shown.first_run, c.first_run);
    EXPECT_EQ(shown.window_title, c.window_title);
    EXPECT_EQ(shown.intro, c.intro);
    EXPECT_EQ(shown.close_title, c.close_title);
    EXPECT_EQ(shown.version, "Talvane " + std::string(kAppVersion));
    EXPECT_EQ(shown.server_url, "https://stt.example:8800");
    EXPECT_EQ(shown.server_placeholder, kDefaultServerUrl);
    EXPECT_EQ(shown.api_token, "secret");
    EXPECT_EQ(shown.token_placeholder, "paste TALVANE_TOKEN from the server .env");
  }
}

// Linux names on Linux; no Fn key there unless one is configured, which stays shown so that
// saving keeps it.
TEST_F(SettingsFormTest, ShortcutOffersThisPlatformsKeysAndSelectsTheConfiguredOne) {
  const std::vector<std::string> linux_keys{"Left Ctrl",  "Right Ctrl", "Left Alt",
                                            "Right Alt",  "Left Super", "Right Super",
                                            "Left Shift", "Right Shift"};
  std::vector<std::string> linux_keys_and_fn = linux_keys;
  linux_keys_and_fn.push_back("Fn");
  struct Case {
    const char* hotkey;
    const char* selected;
    const std::vector<std::string>& offered;
  };
  const Case cases[] = {
      {"left_option", "Left Alt", linux_keys}, {" Left-Command ", "Left Super", linux_keys},
      {"fn", "Fn", linux_keys_and_fn},         {"right_shift", "Right Shift", linux_keys},
      {"caps_lock", "Right Ctrl", linux_keys}, {"", "Right Ctrl", linux_keys},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hotkey);
    Config config;
    config.hotkey = c.hotkey;
    const Popup shortcut = form(config).shortcut;
    EXPECT_EQ(titles(shortcut), c.offered);
    EXPECT_EQ(selected_title(shortcut), c.selected);
    EXPECT_TRUE(shortcut.enabled);
  }
}

TEST_F(SettingsFormTest, MicrophoneOffersTheDefaultThenTheDevicesAndKeepsAnAbsentChoice) {
  struct Case {
    const char* name;
    std::string configured;
    std::vector<std::string> devices;
    std::vector<std::string> titles;
    std::size_t selected;
    std::string selected_value;
  };
  const Case cases[] = {
      {"default", "", {"Desk Mic", "Headset"}, {"System default", "Desk Mic", "Headset"}, 0, ""},
      {"present",
       "Headset",
       {"Desk Mic", "Headset"},
       {"System default", "Desk Mic", "Headset"},
       2,
       "Headset"},
      {"absent device is offered after the others",
       "USB Mic",
       {"Desk Mic"},
       {"System default", "Desk Mic", "USB Mic"},
       2,
       "USB Mic"},
      {"no device list", "", {}, {"System default"}, 0, ""},
      {"no device list, a device configured",
       "Desk Mic",
       {},
       {"System default", "Desk Mic"},
       1,
       "Desk Mic"},
      {"a device named like the default item",
       "System default",
       {"System default"},
       {"System default", "System default"},
       1,
       "System default"},
      {"names are compared exactly",
       "headset",
       {"Headset"},
       {"System default", "Headset", "headset"},
       2,
       "headset"},
      {"the first of two equal names",
       "Mic",
       {"Mic", "Mic"},
       {"System default", "Mic", "Mic"},
       1,
       "Mic"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config config;
    config.microphone = c.configured;
    const Popup microphone = form(config, c.devices).microphone;
    EXPECT_EQ(titles(microphone), c.titles);
    EXPECT_EQ(microphone.selected, c.selected);
    EXPECT_EQ(microphone.items.at(microphone.selected).value, c.selected_value);
    EXPECT_EQ(microphone.items.front().value, "");
  }
}

TEST_F(SettingsFormTest, EngineFollowsTheNormalisedNameAndIsEnabledOnlyWithCleanup) {
  struct Case {
    const char* engine;
    bool cleanup;
    const char* selected;
  };
  const Case cases[] = {
      {"gemini", true, "Gemini"}, {"GEMINI", false, "Gemini"}, {" cloud ", true, "Gemini"},
      {"local", true, "Local"},   {"whisper", false, "Local"}, {"", true, "Local"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.engine);
    Config config;
    config.cleanup_engine = c.engine;
    config.cleanup = c.cleanup;
    const SettingsForm shown = form(config);
    EXPECT_EQ(titles(shown.engine), (std::vector<std::string>{"Local", "Gemini"}));
    EXPECT_EQ(selected_title(shown.engine), c.selected);
    EXPECT_EQ(shown.engine.enabled, c.cleanup);
    EXPECT_EQ(shown.cleanup, c.cleanup);
  }
}

TEST_F(SettingsFormTest, CheckBoxesShowTheFileAndTheLoginItem) {
  struct Case {
    bool launch_at_login;
    bool item_loaded;
    bool click_sound;
    bool login_checked;
  };
  const Case cases[] = {
      {true, false, false, true},
      {false, true, true, true},
      {false, false, true, false},
      {true, true, false, true},
  };
  for (const Case& c : cases) {
    Config config;
    config.launch_at_login = c.launch_at_login;
    config.click_sound = c.click_sound;
    login_.set_state(c.item_loaded);
    const SettingsForm shown = form(config);
    EXPECT_EQ(shown.launch_at_login, c.login_checked)
        << c.launch_at_login << " loaded " << c.item_loaded;
    EXPECT_EQ(shown.click_sound, c.click_sound);
  }
}

TEST_F(SettingsFormTest, EntriesBecomeTheStoredConfiguration) {
  Config loaded;
  loaded.server_url = "https://old.example:8800";
  loaded.api_token = "old";
  loaded.hotkey = "fn";
  loaded.microphone = "USB Mic";
  loaded.cleanup_engine = "gemini";
  const SettingsForm shown = form(loaded, {"Desk Mic"});

  struct Case {
    const char* name;
    SettingsInput input;
    Config stored;
  };
  const Case cases[] = {
      {"as shown",
       {"https://old.example:8800", "old", 8, 2, 1, false, false, false},
       {"https://old.example:8800", "old", "fn", false, "gemini", "USB Mic", false, false}},
      {"typed with spaces, slashes and a newline",
       {"  https://stt.example:8800// ", "tok\n", 2, 1, 0, true, true, true},
       {"https://stt.example:8800", "tok", "left_option", true, "local", "Desk Mic", true, true}},
      {"white space only",
       {" \t", "\u00a0 ", 0, 0, 1, false, false, false},
       {"", "", "left_control", false, "gemini", "", false, false}},
      {"nothing selected",
       {"https://h", "t", std::nullopt, std::nullopt, std::nullopt, true, false, true},
       {"https://h", "t", "fn", true, "local", "", false, true}},
      {"places past the end count as nothing selected",
       {"https://h", "t", 9, 3, 2, false, false, false},
       {"https://h", "t", "fn", false, "local", "", false, false}},
      {"an OpenAI-compatible server and its model",
       {"https://h", "t", 8, 2, 1, false, false, false, 1, " large-v3\t"},
       {"https://h", "t", "fn", false, "gemini", "USB Mic", false, false, "openai", "large-v3"}},
      {"a blank model is the default, a place past the end the talvane kind",
       {"https://h", "t", 8, 2, 1, false, false, false, 2, " "},
       {"https://h", "t", "fn", false, "gemini", "USB Mic", false, false, "talvane", "whisper-1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(apply_settings_input(loaded, shown, c.input), c.stored);
  }
}

TEST_F(SettingsFormTest, ServerKindAndModelShowTheFileWithHonestHints) {
  Config config;
  EXPECT_EQ(titles(form(config).server_api),
            (std::vector<std::string>{"Talvane server (streaming, clean-up)",
                                      "OpenAI-compatible (/v1/audio/transcriptions)"}));
  EXPECT_EQ(form(config).server_api.selected, 0u);
  EXPECT_EQ(form(config).model, "whisper-1");
  EXPECT_EQ(form(config).model_placeholder, "whisper-1 (asked of OpenAI-compatible servers only)");
  EXPECT_EQ(form(config).engine_note, "");

  config.server_api = "openai";
  config.model = "large-v3";
  const SettingsForm openai = form(config);
  EXPECT_EQ(openai.server_api.selected, 1u);
  EXPECT_EQ(openai.model, "large-v3");
  EXPECT_EQ(openai.engine_note, "OpenAI-compatible servers get no clean-up.");
}

TEST(CleanServerUrl, TrimsThenDropsEveryTrailingSlash) {
  struct Case {
    const char* typed;
    const char* stored;
  };
  const Case cases[] = {
      {"https://h:8800", "https://h:8800"},
      {" https://h:8800// \n", "https://h:8800"},
      {"https://h:8800/v1/", "https://h:8800/v1"},
      {"///", ""},
      {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(clean_server_url(c.typed), c.stored) << c.typed;
}

}  // namespace
}  // namespace talvane
