#include "core/shell/menu_actions.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/config/config.h"
#include "core/dictation/cmd_channel.h"
#include "core/dictation/hold_state.h"
#include "core/dictation/mic_name.h"
#include "core/shell/shell_fakes.h"
#include "fakes/fake_audio_host.h"
#include "fakes/log_capture.h"
#include "platform/paths.h"
#include "support/temp_home.h"

namespace talvane {
namespace {

using ::testing::ElementsAre;
using testing::FakeAppActions;
using testing::FakeAudioHost;
using testing::FakeTrayView;
using ::testing::IsEmpty;
using testing::LogCapture;
using testing::TempHome;

constexpr StreamConfig kMono{48000, 1, SampleFormat::F32};
constexpr const char* kConfigured =
    "server_url = \"https://dictation.example:8800\"\napi_token = \"secret\"\n"
    "hotkey = \"right_control\"\nmicrophone = \"USB Mic\"\nclick_sound = true\n";

class MenuActionsTest : public ::testing::Test {
 protected:
  MenuActionsTest() {
    apply_hotkey(kDefaultHotkey);
    MIC_NAME.set("");
    KEY_HELD.store(false);
    HOLD_CANCELLED.store(false);
    CMD_TX.set(std::nullopt);
    audio.add_device({"builtin", "Built-in Microphone", kMono, std::nullopt});
    audio.add_device({"usb", "USB Mic", kMono, std::nullopt});
  }
  ~MenuActionsTest() override { CMD_TX.set(std::nullopt); }

  MenuItem shortcut(const std::string& name) const { return tray.item_for(MenuId::Shortcut, name); }
  MenuItem microphone(const std::string& name) const {
    return tray.item_for(MenuId::Microphone, name);
  }
  std::string first_title() const { return tray.menus.at(MenuId::Status).front().title; }
  std::vector<std::string> errors() const { return log.lines("talvane_helper::macos error"); }

  TempHome home;
  LogCapture log;
  FakeAudioHost audio;
  FakeTrayView tray;
  FakeAppActions app;
  std::vector<bool> settings_opened;  // the welcome-form flag of each opening
  int update_checks = 0;
  std::vector<RecallCommand> recalled;
  MenuActions menu{ShellServices{
      tray, audio, app, [this](bool first_run) { settings_opened.push_back(first_run); },
      [this] { ++update_checks; }, [this](RecallCommand command) { recalled.push_back(command); }}};
};

TEST_F(MenuActionsTest, TheRetryPasteAndDeleteItemsAskForTheirCommands) {
  menu.build();
  for (const MenuItem& item : tray.menus.at(MenuId::Status))
    tray.handlers.on_choice(item);
  EXPECT_THAT(recalled, ElementsAre(RecallCommand::RetryLastRecording, RecallCommand::PasteLastText,
                                    RecallCommand::DeleteSavedRecordings));
}

TEST_F(MenuActionsTest, BuildShowsTheRunningChoicesBetweenItsLogLines) {
  apply_hotkey(Hotkey::LeftOption);
  MIC_NAME.set("USB Mic");
  for (const bool available : {true, false}) {
    tray.available = available;
    EXPECT_EQ(menu.build(), available);
  }
  EXPECT_TRUE(tray.shown);
  EXPECT_EQ(tray.tool_tip, "Talvane");
  EXPECT_EQ(tray.menus.at(MenuId::Status), status_menu_items("Left Alt"));
  EXPECT_THAT(tray.checked(MenuId::Shortcut), ElementsAre("Left Alt"));
  EXPECT_THAT(tray.checked(MenuId::Microphone), ElementsAre("USB Mic"));
  EXPECT_EQ(tray.menus.at(MenuId::Microphone).size(), 3u);
  EXPECT_THAT(log.lines("talvane_helper::macos info"),
              ElementsAre("talvane_helper::macos info hold Right Control",
                          "talvane_helper::macos info hold Left Option",
                          "talvane_helper::macos info building menu bar",
                          "talvane_helper::macos info menu bar ready",
                          "talvane_helper::macos info building menu bar",
                          "talvane_helper::macos info menu bar ready"));
}

TEST_F(MenuActionsTest, ChoosingAShortcutMovesTheCheckRetitlesAndSaves) {
  home.write_config(kConfigured);
  menu.build();
  tray.handlers.on_choice(shortcut("left_option"));

  EXPECT_EQ(HOTKEY.get(), Hotkey::LeftOption);
  EXPECT_EQ(HOLD_LABEL.get(), "Left Alt");
  EXPECT_THAT(tray.checked(MenuId::Shortcut), ElementsAre("Left Alt"));
  EXPECT_EQ(first_title(), "Hold Left Alt");
  EXPECT_EQ(load_or_default().hotkey, "left_option");
  // Everything else in the file stays as it was.
  EXPECT_EQ(load_or_default().api_token, "secret");
  EXPECT_EQ(load_or_default().microphone, "USB Mic");
  EXPECT_TRUE(load_or_default().click_sound);
  EXPECT_THAT(errors(), IsEmpty());
}

TEST_F(MenuActionsTest, ChoosingAShortcutDuringAHoldCancelsIt) {
  auto [sender, receiver] = make_cmd_channel();
  CMD_TX.set(sender);
  { auto dropped = std::move(sender); }
  menu.build();
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held);
    KEY_HELD.store(held);
    HOLD_CANCELLED.store(true);
    menu.pick_shortcut("left_shift");
    EXPECT_FALSE(KEY_HELD.load());
    EXPECT_FALSE(HOLD_CANCELLED.load());
  }
  CMD_TX.set(std::nullopt);  // every sender gone: the receiver ends after what was sent
  EXPECT_EQ(receiver.receive(), Cmd::Cancel);
  EXPECT_EQ(receiver.receive(), std::nullopt);
}

TEST_F(MenuActionsTest, AnUnknownHotkeyChangesNothing) {
  home.write_config(kConfigured);
  const std::string before = home.read_config();
  menu.build();
  KEY_HELD.store(true);
  // Titles are not names: an item is known only by its data.
  for (const char* data : {"Left Option", "", "left option ", "ctrl"}) {
    SCOPED_TRACE(data);
    menu.choose(MenuItem{.title = "Left Option", .action = MenuAction::PickShortcut, .data = data});
    EXPECT_EQ(HOTKEY.get(), kDefaultHotkey);
    EXPECT_TRUE(KEY_HELD.load());
    EXPECT_EQ(first_title(), "Hold Right Ctrl");
    EXPECT_EQ(home.read_config(), before);
  }
}

TEST_F(MenuActionsTest, AFailedSaveIsLoggedAndTheChoiceStillHolds) {
  // A file where the configuration folder should be: nothing can be written.
  std::filesystem::create_directories(home.path() / ".config");
  std::ofstream(home.path() / ".config" / "talvane") << "in the way";
  menu.build();

  menu.pick_shortcut("fn");
  EXPECT_EQ(HOTKEY.get(), Hotkey::Fn);
  EXPECT_EQ(first_title(), "Hold Fn");
  menu.pick_microphone("USB Mic");
  EXPECT_EQ(MIC_NAME.get(), "USB Mic");
  EXPECT_THAT(tray.checked(MenuId::Microphone), ElementsAre("USB Mic"));

  ASSERT_EQ(errors().size(), 2u);
  for (const std::string& line : errors()) {
    // With the reason the file could not be written.
    EXPECT_THAT(line, ::testing::MatchesRegex("talvane_helper::macos error save config: .+"));
  }
}

struct MicPick {
  const char* what;
  std::string data;
  std::string logged;
  std::vector<std::string> checked;
};

class MicrophoneChoice : public MenuActionsTest, public ::testing::WithParamInterface<MicPick> {};

TEST_P(MicrophoneChoice, SetsTheNameSavesItAndMovesTheCheck) {
  const MicPick& c = GetParam();
  audio.add_device({"odd", "System default", kMono, std::nullopt});
  audio.add_device({"amp", "Mic & Line", kMono, std::nullopt});
  home.write_config(kConfigured);
  MIC_NAME.set("USB Mic");
  menu.build();

  tray.handlers.on_choice(microphone(c.data));

  EXPECT_EQ(MIC_NAME.get(), c.data);
  EXPECT_EQ(load_or_default().microphone, c.data);
  EXPECT_EQ(load_or_default().api_token, "secret");
  EXPECT_TRUE(log.contains("talvane_helper::macos info microphone " + c.logged));
  EXPECT_EQ(tray.checked(MenuId::Microphone), c.checked);
}

INSTANTIATE_TEST_SUITE_P(
    MenuActions, MicrophoneChoice,
    ::testing::Values(MicPick{"SystemDefault", "", "\"\"", {"System default"}},
                      MicPick{"Device",
                              "Built-in Microphone",
                              "\"Built-in Microphone\"",
                              {"Built-in Microphone"}},
                      // The device, not the default entry above it.
                      MicPick{"DeviceNamedLikeTheDefault",
                              "System default",
                              "\"System default\"",
                              {"System default"}},
                      MicPick{"Ampersand", "Mic & Line", "\"Mic & Line\"", {"Mic & Line"}}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(MenuActionsTest, ADeviceNamedLikeTheDefaultIsNotTheDefault) {
  audio.add_device({"odd", "System default", kMono, std::nullopt});
  menu.build();
  menu.pick_microphone("System default");
  const std::vector<MenuItem>& items = tray.menus.at(MenuId::Microphone);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_FALSE(items[0].checked);  // the default entry
  EXPECT_TRUE(items[3].checked);
}

TEST_F(MenuActionsTest, TheMicrophoneListIsReadAnewEachTimeTheMenuOrTheSubmenuOpens) {
  MIC_NAME.set("Headset");
  menu.build();
  EXPECT_THAT(tray.checked(MenuId::Microphone), ElementsAre("Headset"));
  EXPECT_EQ(tray.menus.at(MenuId::Microphone).size(), 4u);  // absent, shown at the end

  const auto titles = [&] {
    std::vector<std::string> shown;
    for (const MenuItem& item : tray.menus.at(MenuId::Microphone))
      shown.push_back(item.title);
    return shown;
  };
  audio.add_device({"headset", "Headset", kMono, std::nullopt});
  tray.handlers.on_open(MenuId::Shortcut);
  EXPECT_EQ(tray.menus.at(MenuId::Microphone).size(), 4u);
  tray.handlers.on_open(MenuId::Status);
  EXPECT_THAT(titles(), ElementsAre("System default", "Built-in Microphone", "USB Mic", "Headset"));
  EXPECT_THAT(tray.checked(MenuId::Microphone), ElementsAre("Headset"));

  audio.add_device({"webcam", "Webcam", kMono, std::nullopt});
  tray.handlers.on_open(MenuId::Microphone);
  EXPECT_THAT(titles(),
              ElementsAre("System default", "Built-in Microphone", "USB Mic", "Headset", "Webcam"));
}

TEST_F(MenuActionsTest, SettingsOpenInTheWelcomeFormUntilConfigured) {
  menu.build();
  tray.handlers.on_choice(tray.menus.at(MenuId::Status)[9]);
  home.write_config("server_url = \"https://h\"\napi_token = \" \\t\"\n");
  menu.show_settings();
  home.write_config(kConfigured);
  menu.show_settings();
  EXPECT_THAT(settings_opened, ElementsAre(true, true, false));
}

TEST_F(MenuActionsTest, OpenLogsOpensTheLogFileOnlyWhenItExists) {
  menu.build();
  const MenuItem open_logs = tray.menus.at(MenuId::Status)[11];
  tray.handlers.on_choice(open_logs);
  EXPECT_THAT(app.opened, IsEmpty());

  std::filesystem::create_directories(log_file_path().parent_path());
  std::ofstream(log_file_path()) << "a line\n";
  tray.handlers.on_choice(open_logs);
  EXPECT_THAT(app.opened, ElementsAre(log_file_path()));
  EXPECT_TRUE(log_file_path().string().starts_with(home.path().string()));
}

TEST_F(MenuActionsTest, AboutUpdatesAndQuitGoToTheApplication) {
  menu.build();
  const std::vector<MenuItem> items = tray.menus.at(MenuId::Status);
  tray.handlers.on_choice(items[12]);
  EXPECT_EQ(app.abouts, 1);
  EXPECT_EQ(app.quits, 0);
  tray.handlers.on_choice(items[14]);
  EXPECT_EQ(app.quits, 1);
  tray.handlers.on_choice(items[10]);
  EXPECT_EQ(update_checks, 1);
  // The title does nothing.
  tray.handlers.on_choice(items[0]);
  EXPECT_EQ(update_checks, 1);
  EXPECT_EQ(app.abouts, 1);
  EXPECT_EQ(app.quits, 1);
  EXPECT_THAT(app.opened, IsEmpty());
  EXPECT_THAT(settings_opened, IsEmpty());
}

TEST_F(MenuActionsTest, RefreshFollowsWhatTheSettingsWindowSaved) {
  menu.refresh_status_menus();  // before the menu exists: nothing to do
  EXPECT_TRUE(tray.menus.empty());

  menu.build();
  apply_hotkey(Hotkey::RightCommand);
  MIC_NAME.set("Built-in Microphone");
  menu.refresh_status_menus();
  EXPECT_EQ(first_title(), "Hold Right Super");
  EXPECT_THAT(tray.checked(MenuId::Shortcut), ElementsAre("Right Super"));
  EXPECT_THAT(tray.checked(MenuId::Microphone), ElementsAre("Built-in Microphone"));
}

}  // namespace
}  // namespace talvane
