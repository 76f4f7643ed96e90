// Hold-to-talk commands from a desktop's key bindings, alone and mixed with the keyboard.
#include "core/dictation/hold_commands.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/dictation/hold_state.h"
#include "core/dictation/hold_to_talk.h"
#include "core/shell/paste.h"
#include "core/shell/show_later.h"
#include "fakes/fake_workspace.h"
#include "fakes/log_capture.h"
#include "fakes/timeline.h"
#include "support/temp_home.h"

namespace talvane {
namespace {

using enum HoldCommand;

// A start is taken only with a configuration in place; without one it opens the welcome form
// instead.
constexpr char kConfigured[] = "server_url = \"https://stt.example:8800\"\napi_token = \"tok\"\n";

// The hold state lives in globals, so it is set back before each test. No configuration is written
// here: a test that wants its starts accepted writes one itself.
class HoldCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    KEY_HELD = false;
    HOLD_CANCELLED = false;
    PRESS_DECLINED = false;
    TARGET_PID = 0;
    TARGET_NAME.set("");
    set_show_later([this](bool first_run) {
      timeline_.record(first_run ? "settings (welcome)" : "settings");
    });
  }
  void TearDown() override {
    // The callback captures this fixture, so it must not stay installed after the test.
    set_show_later(nullptr);
    set_hold_command_handler(nullptr);
  }

  // Applies the commands in order on the calling thread, then drops the only sender so that the
  // receive loop can end. The hold state is not reset between calls: a hold left open is still on
  // when this returns.
  std::vector<Cmd> commands_for(const std::vector<HoldCommand>& commands) {
    auto [sender, receiver] = make_cmd_channel();
    for (const HoldCommand command : commands)
      apply_hold_command(command, sender, workspace_);
    { const CmdSender gone = std::move(sender); }
    std::vector<Cmd> received;
    while (const auto cmd = receiver.receive())
      received.push_back(*cmd);
    return received;
  }

  testing::TempHome home_;
  testing::Timeline timeline_;
  testing::FakeWorkspace workspace_{timeline_};
};

TEST_F(HoldCommands, ActAsTheHotkeysPressReleaseAndInterruption) {
  home_.write_config(kConfigured);
  struct Case {
    const char* name;
    std::vector<HoldCommand> commands;
    std::vector<Cmd> sent;
  };
  const Case cases[] = {
      {"press and release bindings", {Start, Stop}, {Cmd::Start, Cmd::Stop}},
      {"toggle twice", {Toggle, Toggle}, {Cmd::Start, Cmd::Stop}},
      {"toggle after a start ends it", {Start, Toggle}, {Cmd::Start, Cmd::Stop}},
      {"a repeated press and a repeated release count once",
       {Start, Start, Stop, Stop},
       {Cmd::Start, Cmd::Stop}},
      {"a release without a hold sends nothing", {Stop}, {}},
      {"a cancel without a hold sends nothing", {Cancel}, {}},
      {"cancel ends the hold: the release after it sends nothing",
       {Start, Cancel, Stop},
       {Cmd::Start, Cmd::Cancel}},
      {"cancel ends the hold: the next toggle starts again",
       {Toggle, Cancel, Toggle, Toggle},
       {Cmd::Start, Cmd::Cancel, Cmd::Start, Cmd::Stop}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(commands_for(c.commands), c.sent);
    // The rows share the global state, so each has to end without a hold or the next would start
    // in the middle of one.
    EXPECT_FALSE(KEY_HELD.load());
    EXPECT_FALSE(HOLD_CANCELLED.load());
  }
}

TEST_F(HoldCommands, AStartRemembersTheFrontApplication) {
  home_.write_config(kConfigured);
  workspace_.set_front(FrontApplication{4242, "foot"});
  // A toggle with no hold running acts as a start. Nothing ends it here, so KEY_HELD is still set
  // at the end.
  EXPECT_EQ(commands_for({Toggle}), std::vector{Cmd::Start});
  EXPECT_EQ(TARGET_PID.load(), 4242);
  EXPECT_EQ(TARGET_NAME.get(), "foot");
  EXPECT_TRUE(KEY_HELD.load());
}

TEST_F(HoldCommands, AStartBeforeSetUpOpensTheWelcomeFormEachTimeAndRecordsNothing) {
  // Unlike a key's repeats, every command is the user's own: each is answered.
  EXPECT_EQ(commands_for({Start, Stop, Toggle, Toggle}), std::vector<Cmd>{});
  // Start and both Toggles ask, Stop does not. As no hold ever begins, the second Toggle is one
  // more start and not the end of the first.
  EXPECT_EQ(
      timeline_.events(),
      (std::vector<std::string>{"settings (welcome)", "settings (welcome)", "settings (welcome)"}));
  EXPECT_FALSE(KEY_HELD.load());
}

TEST_F(HoldCommands, ACancelCommandEndsAHoldOfTheKeyboardsHotkey) {
  home_.write_config(kConfigured);
  auto [sender, receiver] = make_cmd_channel();
  // Key code 62 is the right Control key. Its flags are the base 0x100, the Control family flag
  // and the right key's device bit, 0x42100 together; the release leaves only 0x100.
  const KeyboardEvent down{kEventFlagsChanged, 62, 0x100 | 0x40000 | 0x2000, false};
  const KeyboardEvent up{kEventFlagsChanged, 62, 0x100, false};
  apply_hotkey(Hotkey::RightControl);
  handle_event(down, sender, workspace_);
  // The command ends the hold that the key event began, so both paths share one hold state and the
  // key's release finds nothing to stop.
  apply_hold_command(Cancel, sender, workspace_);
  handle_event(up, sender, workspace_);
  { const CmdSender gone = std::move(sender); }
  std::vector<Cmd> received;
  while (const auto cmd = receiver.receive())
    received.push_back(*cmd);
  EXPECT_EQ(received, (std::vector{Cmd::Start, Cmd::Cancel}));
  // The hotkey is global and TearDown does not restore it, so the test does.
  apply_hotkey(kDefaultHotkey);
}

TEST_F(HoldCommands, PostedCommandsWaitForAHandlerAndAreLoggedBeforeIt) {
  const testing::LogCapture log;
  // With no handler set the command is logged and not kept for later: `handled` below lists only
  // the two posted after the handler was set.
  post_hold_command(Start);
  EXPECT_EQ(
      log.lines("talvane_helper::macos info hold-to-talk command before start-up finished").size(),
      1u);
  std::vector<HoldCommand> handled;
  // The handler writes to a local vector, so nothing may post a command between the end of this
  // body and TearDown, which removes it.
  set_hold_command_handler([&handled](HoldCommand command) { handled.push_back(command); });
  post_hold_command(Toggle);
  post_hold_command(Cancel);
  EXPECT_EQ(handled, (std::vector{Toggle, Cancel}));
}

}  // namespace
}  // namespace talvane
