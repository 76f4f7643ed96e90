/*
 * Runs a real SettingsController against a fake window and fake system services, with its config
 * file in a temporary home. A test usually writes the file, calls show(), edits view_->typed and
 * calls one of view_->actions(), as a user would type and click. It then checks the file, the log,
 * the process-wide HOTKEY and MIC_NAME, and the timeline. The window, the login item and the menu
 * refresh record into that one timeline, so the order of their events can be compared.
 */
#include "core/prefs/settings_controller.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/config/config.h"
#include "core/dictation/cmd_channel.h"
#include "core/dictation/hold_state.h"
#include "core/dictation/mic_name.h"
#include "fake_settings_view.h"
#include "fakes/fake_accessibility.h"
#include "fakes/fake_audio_host.h"
#include "fakes/fake_clipboard.h"
#include "fakes/fake_login_item.h"
#include "fakes/log_capture.h"
#include "fakes/timeline.h"
#include "support/temp_home.h"

namespace talvane {
namespace {

using testing::FakeSettingsView;

// "USB Mic" is none of the devices SetUp adds, so this file names a microphone that isn't plugged
// in.
constexpr char kConfigured[] =
    "server_url = \"https://stt.example:8800\"\napi_token = \"tok\"\nhotkey = \"right_control\"\n"
    "microphone = \"USB Mic\"\n";
// The fixed start of the line a save logs; the server, the key and the readiness follow it.
constexpr char kSavedLine[] = "talvane_helper::macos::prefs info settings saved server ";

class SettingsControllerTest : public ::testing::Test {
 protected:
  // The hotkey, the microphone name and the hold flags are process-wide and outlive a test, so
  // each test begins by setting them. The hotkey matches the one in kConfigured.
  void SetUp() override {
    audio_.add_device({"desk", "Desk Mic", StreamConfig{48000, 1, SampleFormat::F32}, {}});
    audio_.add_device({"headset", "Headset", StreamConfig{48000, 1, SampleFormat::F32}, {}});
    HOTKEY.set(Hotkey::RightControl);
    MIC_NAME.set("");
    KEY_HELD = false;
    HOLD_CANCELLED = false;
  }
  void TearDown() override {
    CMD_TX.set(std::nullopt);
    KEY_HELD = false;
  }

  // The controller owns the window it is given; view_ is a plain pointer to the latest one. Tests
  // read view_->closed() after a save, so the controller has to keep a window alive past its own
  // close().
  SettingsServices services() {
    return {audio_,
            login_,
            accessibility_,
            clipboard_,
            [this] {
              auto view = std::make_unique<FakeSettingsView>(timeline_);
              view_ = view.get();
              ++views_made_;
              return view;
            },
            [this] { timeline_.record("refresh menus"); }};
  }

  // The place of the item titled `title`.
  static std::size_t place(const Popup& popup, const std::string& title) {
    // Tests choose by title so that they don't depend on the order of a menu. A missing title
    // fails the test but doesn't stop it, and 0 is returned as an index to go on with.
    for (std::size_t i = 0; i < popup.items.size(); ++i) {
      if (popup.items[i].title == title)
        return i;
    }
    ADD_FAILURE() << "no item " << title;
    return 0;
  }

  testing::TempHome home_;
  testing::LogCapture log_;
  testing::Timeline timeline_;
  testing::FakeAudioHost audio_;
  testing::FakeLoginItem login_{timeline_};
  testing::FakeAccessibility accessibility_{timeline_};
  testing::FakeClipboard clipboard_{timeline_};
  FakeSettingsView* view_ = nullptr;
  int views_made_ = 0;
  // Declared last because services() hands it the fakes above: they must exist before it is built,
  // and they are destroyed after it.
  SettingsController controller_{services()};
};

TEST_F(SettingsControllerTest, ShowsTheFileAsItIsNowAndTheDevicesPresent) {
  home_.write_config(kConfigured);
  controller_.show(false);
  ASSERT_NE(view_, nullptr);
  EXPECT_TRUE(controller_.is_open());
  EXPECT_EQ(view_->form().server_url, "https://stt.example:8800");
  EXPECT_EQ(view_->form().window_title, "Talvane Settings");
  const Popup& microphone = view_->form().microphone;
  // Four items: the system default at 0, the two devices, and the saved "USB Mic", which is
  // offered although it isn't present.
  ASSERT_EQ(microphone.items.size(), 4u);
  EXPECT_EQ(microphone.items[1].title, "Desk Mic");
  EXPECT_EQ(microphone.items[2].title, "Headset");
  EXPECT_EQ(microphone.items[microphone.selected].title, "USB Mic");

  // Closed and opened again: the file's values of that moment, not the earlier window's.
  view_->close_by_button();
  EXPECT_FALSE(controller_.is_open());
  home_.write_config("server_url = \"https://other.example\"\napi_token = \"x\"\n");
  // The argument picks the window's title: true for the welcome, false for the ordinary settings.
  controller_.show(true);
  EXPECT_EQ(views_made_, 2);
  EXPECT_EQ(view_->form().server_url, "https://other.example");
  EXPECT_EQ(view_->form().window_title, "Welcome to Talvane");
}

TEST_F(SettingsControllerTest, ASecondShowWhileOpenRaisesTheWindowAndKeepsTheTyping) {
  controller_.show(false);
  view_->typed.server_url = "https://typed.example";
  FakeSettingsView* first = view_;
  // While a window is open the argument makes no difference: both calls raise the one that is
  // there.
  controller_.show(true);
  controller_.show(false);
  EXPECT_EQ(views_made_, 1);
  EXPECT_EQ(view_, first);
  EXPECT_EQ(timeline_.events("view "),
            (std::vector<std::string>{"view open", "view raise", "view raise"}));
  EXPECT_EQ(view_->input().server_url, "https://typed.example");
}

TEST_F(SettingsControllerTest, SaveWritesEveryFieldLogsClosesAndRefreshesTheMenus) {
  home_.write_config(kConfigured);
  controller_.show(false);
  const SettingsForm& form = view_->form();
  // The server loses its outer spaces and both closing slashes, the token its newline. Without
  // that, a pasted value would be stored in a form that doesn't match the expected config below.
  view_->typed.server_url = "  https://stt.example:8800// ";
  view_->typed.api_token = "new-token\n";
  // The menu shows "Left Alt", while the file stores "left_option" and HOTKEY holds LeftOption.
  view_->typed.shortcut = place(form.shortcut, "Left Alt");
  view_->typed.microphone = place(form.microphone, "Headset");
  view_->typed.engine = place(form.engine, "Gemini");
  view_->typed.cleanup = false;
  view_->typed.click_sound = true;
  view_->actions().save();

  // The whole Config is compared, so a field not set here, such as launch_at_login, must come out
  // of the save with its default value.
  Config expected;
  expected.server_url = "https://stt.example:8800";
  expected.api_token = "new-token";
  expected.hotkey = "left_option";
  expected.cleanup = false;
  expected.cleanup_engine = "gemini";
  expected.microphone = "Headset";
  expected.click_sound = true;
  EXPECT_EQ(load_or_default(), expected);
  // The line must match in full: it names the server and the key, and the token has no place in
  // it.
  EXPECT_EQ(log_.lines(kSavedLine),
            (std::vector<std::string>{std::string(kSavedLine) +
                                      "https://stt.example:8800 hold left_option ready true"}));
  EXPECT_EQ(HOTKEY.get(), Hotkey::LeftOption);
  EXPECT_EQ(MIC_NAME.get(), "Headset");
  EXPECT_TRUE(view_->closed());
  EXPECT_FALSE(controller_.is_open());
  EXPECT_EQ(timeline_.events("view close").size(), 1u);
  EXPECT_TRUE(timeline_.find("refresh menus").has_value());
  // The window is closed before the menus are refreshed.
  EXPECT_LT(timeline_.find("view close")->at, timeline_.find("refresh menus")->at);
}

// The form selects the missing microphone's own item, so saving without a change writes the same
// name back instead of falling to the system default.
TEST_F(SettingsControllerTest, SavingAnUntouchedWindowKeepsAnUnpluggedMicrophone) {
  home_.write_config(kConfigured);
  controller_.show(false);
  view_->actions().save();
  EXPECT_EQ(load_or_default().microphone, "USB Mic");
  EXPECT_EQ(MIC_NAME.get(), "USB Mic");
}

TEST_F(SettingsControllerTest, SystemDefaultStoresAnEmptyNameAndIsSelectedAgain) {
  home_.write_config(kConfigured);
  controller_.show(false);
  view_->typed.microphone = 0;
  view_->actions().save();
  EXPECT_EQ(load_or_default().microphone, "");
  controller_.show(false);
  EXPECT_EQ(view_->form().microphone.selected, 0u);
  // The default and the two devices: with an empty name in the file there is no missing microphone
  // to add.
  EXPECT_EQ(view_->form().microphone.items.size(), 3u);
}

TEST_F(SettingsControllerTest, ReadinessInTheLogFollowsServerAndToken) {
  struct Case {
    const char* server;
    const char* token;
    const char* line;
  };
  // Both values count after trimming. A token of two spaces isn't ready, and a server of one space
  // is logged as nothing, which leaves two spaces before "hold".
  const Case cases[] = {
      {"https://h", "t", "https://h hold right_control ready true"},
      {"https://h", "  ", "https://h hold right_control ready false"},
      {" ", "t", " hold right_control ready false"},
  };
  // The log isn't cleared between cases, so the expected list grows by one line a round.
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    controller_.show(false);
    view_->typed.server_url = c.server;
    view_->typed.api_token = c.token;
    view_->actions().save();
    expected.push_back(std::string(kSavedLine) + c.line);
    EXPECT_EQ(log_.lines(kSavedLine), expected);
    EXPECT_FALSE(controller_.is_open());
  }
}

TEST_F(SettingsControllerTest, AFailedSaveKeepsTheWindowOpenWithTheErrorAndTheTyping) {
  controller_.show(true);
  // Broken after the window has opened, so that it is the save that fails and not the opening.
  home_.break_config_folder();
  view_->typed.server_url = "https://typed.example";
  view_->typed.api_token = "typed-token";
  view_->typed.shortcut = place(view_->form().shortcut, "Left Super");
  view_->typed.microphone = place(view_->form().microphone, "Desk Mic");
  view_->actions().save();

  EXPECT_FALSE(view_->closed());
  EXPECT_TRUE(controller_.is_open());
  const auto errors = log_.lines("talvane_helper::macos::prefs error save config: ");
  ASSERT_EQ(errors.size(), 1u);
  // Just the start of the message is compared, since the cause that follows it comes from the
  // failed write.
  const auto shown = timeline_.events("view error: Settings not saved: ");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(log_.lines(kSavedLine).empty());
  // The choices that act at once are in effect, and the menus show them.
  EXPECT_EQ(HOTKEY.get(), Hotkey::LeftCommand);
  EXPECT_EQ(MIC_NAME.get(), "Desk Mic");
  EXPECT_TRUE(timeline_.find("refresh menus").has_value());
  EXPECT_EQ(view_->input().server_url, "https://typed.example");
  EXPECT_EQ(view_->input().api_token, "typed-token");

  // Once the cause is gone, the same window saves what was typed.
  home_.repair_config_folder();
  view_->actions().save();
  EXPECT_TRUE(view_->closed());
  EXPECT_EQ(load_or_default().api_token, "typed-token");
  EXPECT_EQ(load_or_default().hotkey, "left_command");
}

TEST_F(SettingsControllerTest, SavingANewHotkeyEndsAHoldOfTheOldOne) {
  struct Case {
    const char* chosen;
    bool cancelled;
  };
  const Case cases[] = {{"Left Shift", true}, {"Right Ctrl", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    // The first case leaves Left Shift both here and in the file. Only this value is put back, so
    // the second case saves Right Ctrl over a file that says otherwise and still expects no
    // cancel: what counts is the key in effect.
    HOTKEY.set(Hotkey::RightControl);
    auto [sender, receiver] = make_cmd_channel();
    CMD_TX.set(sender);
    KEY_HELD = true;
    controller_.show(false);
    view_->typed.shortcut = place(view_->form().shortcut, c.chosen);
    view_->actions().save();

    EXPECT_EQ(KEY_HELD.load(), !c.cancelled);
    sender.send(Cmd::Start);  // a marker: what came before it was sent by the save
    // Thanks to the marker there is something to receive in both cases. If the save cancelled the
    // hold, Cancel comes first; if not, Start does.
    EXPECT_EQ(receiver.receive(), c.cancelled ? Cmd::Cancel : Cmd::Start);
    CMD_TX.set(std::nullopt);
    KEY_HELD = false;
  }
}

TEST_F(SettingsControllerTest, SavingWithOpenAtLoginBringsTheLoginItemInLine) {
  struct Case {
    bool checked;
    bool item_before;
    std::vector<std::string> login_calls;
  };
  // The item is queried on every save but set just when it differs from the checkbox: in the last
  // case both are on already, so the query is the sole call.
  const Case cases[] = {
      {true, false, {"login query", "login set: on"}},
      {false, true, {"login query", "login set: off"}},
      {true, true, {"login query"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.checked);
    login_.set_state(c.item_before);
    controller_.show(false);
    view_->typed.launch_at_login = c.checked;
    // Cleared after the window opens, so that the calls counted are those of the save.
    timeline_.clear();
    view_->actions().save();
    EXPECT_EQ(load_or_default().launch_at_login, c.checked);
    EXPECT_EQ(timeline_.events("login "), c.login_calls);
    EXPECT_EQ(login_.state(), c.checked);
  }
}

TEST_F(SettingsControllerTest, PasteTakesTheTrimmedClipboardTextIntoTheTokenField) {
  struct Case {
    std::optional<std::string> clipboard;
    std::optional<std::string> token;
  };
  const Case cases[] = {
      {"abc123\n", "abc123"}, {" \u2003tok en\t", "tok en"}, {" \n ", std::nullopt},
      {"", std::nullopt},     {std::nullopt, std::nullopt},
  };
  home_.write_config(kConfigured);
  controller_.show(false);
  for (const Case& c : cases) {
    timeline_.clear();
    clipboard_.set_contents(c.clipboard);
    view_->typed.api_token = "kept";
    view_->actions().paste_token();
    if (c.token) {
      EXPECT_EQ(timeline_.events("view token: "),
                (std::vector<std::string>{"view token: " + *c.token}));
      EXPECT_EQ(view_->input().api_token, *c.token);
    } else {
      EXPECT_TRUE(timeline_.events("view token: ").empty());
      EXPECT_EQ(view_->input().api_token, "kept");
    }
  }
  // Nothing is saved until the window is.
  EXPECT_EQ(load_or_default().api_token, "tok");
}

TEST_F(SettingsControllerTest, OpenAtLoginActsAtOnceAndWritesTheFileWhenItWorked) {
  struct Case {
    const char* name;
    bool item_before;
    bool on;
    std::optional<std::string> failure;
    bool file_after;
    const char* checkbox;
  };
  // When the login item refuses, the file keeps its old value and the checkbox goes back to it. In
  // "refused to stop" the item was on, so the file stays true and the box is ticked again.
  const Case cases[] = {
      {"ticked", false, true, std::nullopt, true, "view login: on"},
      {"unticked", true, false, std::nullopt, false, "view login: off"},
      {"refused", false, true, "agent folder not writable", false, "view login: off"},
      {"refused to stop", true, false, "launchctl failed", true, "view login: on"},
  };
  std::vector<std::string> errors;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config config;
    config.server_url = "https://h";
    config.api_token = "t";
    config.launch_at_login = c.item_before;
    // File and item start out in agreement, so a difference afterwards comes from the toggle.
    ASSERT_TRUE(save(config).ok());
    login_.set_state(c.item_before);
    login_.set_failure(c.failure);
    controller_.show(false);
    timeline_.clear();
    view_->actions().toggle_login(c.on);

    EXPECT_EQ(load_or_default().launch_at_login, c.file_after);
    // The checkbox is set exactly once, on success too, where it already shows the right state.
    EXPECT_EQ(timeline_.events("view login"), (std::vector<std::string>{c.checkbox}));
    if (c.failure)
      errors.push_back("talvane_helper::macos::prefs error login item: " + *c.failure);
    EXPECT_EQ(log_.lines("talvane_helper::macos::prefs error"), errors);
    // The rest of the file is untouched, and the window stays open.
    EXPECT_EQ(load_or_default().api_token, "t");
    EXPECT_TRUE(controller_.is_open());
    // A show() with the window still open would just raise it, and the next case would run on this
    // case's form.
    view_->close_by_button();
    login_.set_failure(std::nullopt);
  }
}

TEST_F(SettingsControllerTest, AutocorrectSwitchesTheEngineWithoutSaving) {
  home_.write_config(kConfigured);
  controller_.show(false);
  // The raw text is compared, so even a rewrite with the same values in another layout would be
  // noticed.
  const std::string before = home_.read_config();
  EXPECT_FALSE(view_->engine_enabled);
  view_->actions().toggle_cleanup(true);
  EXPECT_TRUE(view_->engine_enabled);
  view_->actions().toggle_cleanup(false);
  EXPECT_FALSE(view_->engine_enabled);
  EXPECT_EQ(home_.read_config(), before);

  // Saved with autocorrect off, the engine chosen is still written.
  view_->typed.engine = place(view_->form().engine, "Gemini");
  view_->actions().save();
  EXPECT_FALSE(load_or_default().cleanup);
  EXPECT_EQ(load_or_default().cleanup_engine, "gemini");
}

TEST_F(SettingsControllerTest, AccessibilityButtonOpensTheSystemPage) {
  controller_.show(false);
  view_->actions().open_accessibility();
  EXPECT_EQ(timeline_.events("ax "), (std::vector<std::string>{"ax settings page"}));
}

TEST_F(SettingsControllerTest, ClosingWithTheButtonDiscardsTheEdits) {
  home_.write_config(kConfigured);
  const std::string before = home_.read_config();
  controller_.show(false);
  view_->typed.api_token = "never saved";
  view_->typed.shortcut = place(view_->form().shortcut, "Left Super");
  view_->close_by_button();
  EXPECT_EQ(home_.read_config(), before);
  // A shortcut picked in the menu takes effect with the save, not before, so closing leaves
  // nothing to undo and no menus to refresh.
  EXPECT_EQ(HOTKEY.get(), Hotkey::RightControl);
  EXPECT_FALSE(timeline_.find("refresh menus").has_value());
}

}  // namespace
}  // namespace talvane
