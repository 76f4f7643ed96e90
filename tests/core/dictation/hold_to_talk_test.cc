/*
 * Checks how raw keyboard events become Start, Stop and Cancel commands for the chosen hotkey, and
 * when a press is turned away. Most tests feed a list of events through a fake monitor and compare
 * what comes out of the command channel; one calls the event handler directly so that it can
 * change the hotkey during a hold. The hold flags, the target application, the hotkey and CMD_TX
 * are globals shared by the tests, so the fixture resets them. A press is accepted only with a
 * usable configuration and a free worker.
 */
#include "core/dictation/hold_to_talk.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/dictation/busy.h"
#include "core/dictation/hold_state.h"
#include "core/shell/paste.h"
#include "core/shell/show_later.h"
#include "fakes/fake_key_monitor.h"
#include "fakes/fake_main_queue.h"
#include "fakes/fake_overlay_view.h"
#include "fakes/fake_workspace.h"
#include "fakes/log_capture.h"
#include "fakes/timeline.h"
#include "support/temp_home.h"

namespace talvane {
namespace {

// Modifier flags as macOS reports them: family flags, device bits, and the always-set 0x100.
constexpr std::uint64_t kNone = 0x100;
// The family flag is the same for the left and the right key; the device bits below tell the two
// apart.
constexpr std::uint64_t kControl = 0x40000;
constexpr std::uint64_t kLeftControlBit = 0x1;
constexpr std::uint64_t kRightControlBit = 0x2000;
constexpr std::uint64_t kShift = 0x20000;
constexpr std::uint64_t kLeftShiftBit = 0x2;
// Arrow keys carry this flag too, so alone it does not prove that fn is down; the key code has to
// match as well.
constexpr std::uint64_t kFunction = 0x800000;
constexpr std::uint64_t kNumericPad = 0x200000;

// In a flags-changed event the key code names the modifier that changed, while the flags give the
// state of all modifiers after the change.
constexpr std::uint16_t kLeftControlKey = 59;
constexpr std::uint16_t kRightControlKey = 62;
constexpr std::uint16_t kShiftKey = 56;
constexpr std::uint16_t kFnKey = 63;
constexpr std::uint16_t kKeyC = 8;
constexpr std::uint16_t kUpArrow = 126;

KeyboardEvent flags_changed(std::uint16_t key_code, std::uint64_t flags) {
  return {kEventFlagsChanged, key_code, flags, false};
}
KeyboardEvent key_down(std::uint16_t key_code, std::uint64_t flags, bool repeat = false) {
  return {kEventKeyDown, key_code, flags, repeat};
}

// 0x100 | 0x40000 | 0x2000 = 0x42100. The press and the release have the same event type and key
// code; only the flags differ.
const std::uint64_t kRightControlDown = kNone | kControl | kRightControlBit;
const std::uint64_t kLeftControlDown = kNone | kControl | kLeftControlBit;

constexpr char kConfigured[] = "server_url = \"https://stt.example:8800\"\napi_token = \"tok\"\n";

// Starts each test with a full configuration and no hold, so that a press is accepted unless the
// test itself prevents it.
class HoldToTalk : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.write_config(kConfigured);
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
    set_show_later(nullptr);
    // A stored sender and a changed hotkey are global and would carry over into the next test.
    CMD_TX.set(std::nullopt);
    apply_hotkey(kDefaultHotkey);
  }

  // Feeds the events through an installed monitor and returns what reached the worker.
  std::vector<Cmd> commands_for(Hotkey hotkey, const std::vector<KeyboardEvent>& events) {
    apply_hotkey(hotkey);
    auto [sender, receiver] = make_cmd_channel();
    {
      // The sender is moved into install_hotkey and has to be gone by the end of this scope, or
      // the receive loop below would never finish.
      testing::FakeKeyMonitor monitor;
      install_hotkey(monitor, std::move(sender), workspace_);
      for (const auto& event : events)
        monitor.emit(event);
    }
    std::vector<Cmd> received;
    while (const auto cmd = receiver.receive())
      received.push_back(*cmd);
    return received;
  }

  testing::TempHome home_;
  testing::Timeline timeline_;
  testing::FakeWorkspace workspace_{timeline_};
};

// One hotkey, the events in the order they are fed, and the exact commands expected; an empty list
// means that nothing may be sent.
struct EventsCase {
  const char* name;
  Hotkey hotkey;
  std::vector<KeyboardEvent> events;
  std::vector<Cmd> sent;
};

TEST_F(HoldToTalk, TurnsKeyEventsIntoCommands) {
  // For the right Control pressed while the left is down, the flags run 0x40101, 0x42101, 0x40101,
  // 0x100. The family flag 0x40000 stays on through the first three, so only the device bit 0x2000
  // shows the start at the second event and the stop at the third. For fn, 0x800100 starts a hold
  // with key code 63, but the Function flag with the Shift key's code 56 does not.
  const EventsCase cases[] = {
      {"the other Control alone is not the hotkey",
       Hotkey::RightControl,
       {flags_changed(kLeftControlKey, kLeftControlDown), flags_changed(kLeftControlKey, kNone)},
       {}},
      {"right Control while the left one is down starts, and its release stops",
       Hotkey::RightControl,
       {flags_changed(kLeftControlKey, kLeftControlDown),
        flags_changed(kRightControlKey, kLeftControlDown | kRightControlBit),
        flags_changed(kRightControlKey, kLeftControlDown), flags_changed(kLeftControlKey, kNone)},
       {Cmd::Start, Cmd::Stop}},
      {"a family flag no device bit explains counts as the hotkey",
       Hotkey::RightControl,
       {flags_changed(kRightControlKey, kControl), flags_changed(kRightControlKey, 0)},
       {Cmd::Start, Cmd::Stop}},
      {"a letter cancels once, and neither it again nor the release sends anything",
       Hotkey::RightControl,
       {flags_changed(kRightControlKey, kRightControlDown), key_down(kKeyC, kRightControlDown),
        key_down(kKeyC, kRightControlDown), flags_changed(kRightControlKey, kNone),
        // The next hold is an ordinary one again.
        flags_changed(kRightControlKey, kRightControlDown), flags_changed(kRightControlKey, kNone)},
       {Cmd::Start, Cmd::Cancel, Cmd::Start, Cmd::Stop}},
      {"Shift during a hold changes nothing",
       Hotkey::RightControl,
       {flags_changed(kRightControlKey, kRightControlDown),
        flags_changed(kShiftKey, kRightControlDown | kShift | kLeftShiftBit),
        flags_changed(kShiftKey, kRightControlDown), flags_changed(kRightControlKey, kNone)},
       {Cmd::Start, Cmd::Stop}},
      {"an auto-repeat of a key held before does not cancel",
       Hotkey::RightControl,
       {flags_changed(kRightControlKey, kRightControlDown),
        key_down(kKeyC, kRightControlDown, /*repeat=*/true),
        flags_changed(kRightControlKey, kNone)},
       {Cmd::Start, Cmd::Stop}},
      {"a letter typed while idle sends nothing",
       Hotkey::RightControl,
       {key_down(kKeyC, kNone)},
       {}},
      {"fn starts by its key code and the Function flag, and stops when the flag goes",
       Hotkey::Fn,
       {flags_changed(kFnKey, kNone | kFunction), flags_changed(kFnKey, kNone)},
       {Cmd::Start, Cmd::Stop}},
      {"an arrow key carries the Function flag but starts nothing",
       Hotkey::Fn,
       {key_down(kUpArrow, kNone | kFunction | kNumericPad), flags_changed(kFnKey, kNone)},
       {}},
      {"the Function flag on another modifier's change starts nothing",
       Hotkey::Fn,
       {flags_changed(kShiftKey, kNone | kFunction | kShift | kLeftShiftBit)},
       {}},
      {"an arrow typed while fn is held cancels",
       Hotkey::Fn,
       {flags_changed(kFnKey, kNone | kFunction),
        key_down(kUpArrow, kNone | kFunction | kNumericPad), flags_changed(kFnKey, kNone)},
       {Cmd::Start, Cmd::Cancel}},
      {"another modifier's flag change keeps an fn hold",
       Hotkey::Fn,
       {flags_changed(kFnKey, kNone | kFunction),
        flags_changed(kShiftKey, kNone | kFunction | kShift | kLeftShiftBit),
        flags_changed(kFnKey, kNone)},
       {Cmd::Start, Cmd::Stop}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(commands_for(c.hotkey, c.events), c.sent);
    // Every row that starts a hold also releases it, so both flags must be clear again, even after
    // a cancel. The next row relies on that.
    EXPECT_FALSE(KEY_HELD.load());
    EXPECT_FALSE(HOLD_CANCELLED.load());
  }
}

TEST_F(HoldToTalk, APressRemembersTheFrontApplicationAndACancelIsLogged) {
  testing::LogCapture log;
  workspace_.set_front(FrontApplication{4242, "TextEdit"});
  // The events end without a release, so the flags checked below are those of a hold still open.
  const auto sent = commands_for(
      Hotkey::RightControl,
      {flags_changed(kRightControlKey, kRightControlDown), key_down(kKeyC, kRightControlDown)});
  EXPECT_EQ(sent, (std::vector{Cmd::Start, Cmd::Cancel}));
  EXPECT_EQ(TARGET_PID.load(), 4242);
  EXPECT_EQ(TARGET_NAME.get(), "TextEdit");
  EXPECT_TRUE(log.contains("talvane_helper::macos info cancel; other key 8"));
  // The hold stays on until the release.
  EXPECT_TRUE(KEY_HELD.load());
  // A key cancels differently from a Cancel command: the hold stays on and is marked as cancelled,
  // so that further keys and the release send nothing. The release then clears both flags.
  EXPECT_TRUE(HOLD_CANCELLED.load());
}

// One press asks once, however many events come while the key is down: the key's own
// repeats, another modifier, a letter and its auto-repeats.
const std::vector<KeyboardEvent> kLongPress = {
    flags_changed(kRightControlKey, kRightControlDown),
    flags_changed(kRightControlKey, kRightControlDown),
    flags_changed(kShiftKey, kRightControlDown | kShift | kLeftShiftBit),
    flags_changed(kShiftKey, kRightControlDown),
    key_down(kKeyC, kRightControlDown),
    key_down(kKeyC, kRightControlDown, /*repeat=*/true),
    key_down(kKeyC, kRightControlDown, /*repeat=*/true),
    flags_changed(kRightControlKey, kNone),
};

TEST_F(HoldToTalk, APressBeforeSetUpOpensTheWelcomeFormOnceAndRecordsNothing) {
  // Three ways of not being set up: a token made only of blanks, an empty token with no server,
  // and an empty file.
  for (const char* config : {"server_url = \"https://stt.example:8800\"\napi_token = \" \t\"\n",
                             "api_token = \"\"\n", ""}) {
    SCOPED_TRACE(config);
    home_.write_config(config);
    workspace_.set_front(FrontApplication{4242, "TextEdit"});
    EXPECT_TRUE(commands_for(Hotkey::RightControl, kLongPress).empty());
    // The declined press returns before the front application is remembered, so the target stays
    // empty.
    EXPECT_EQ(TARGET_PID.load(), 0);
    EXPECT_FALSE(KEY_HELD.load());
    // The release clears the mark, so the press in the next row asks again.
    EXPECT_FALSE(PRESS_DECLINED.load());
  }
  // One entry for each of the three configurations, although each press brings seven events before
  // its release.
  EXPECT_EQ(timeline_.events(), std::vector<std::string>(3, "settings (welcome)"));
}

// While the worker transcribes, a press is turned away openly instead of waiting in the
// channel to be recorded after the words were spoken.
TEST_F(HoldToTalk, APressWhileTheWorkerIsBusyShowsBusyAndRecordsNothing) {
  testing::LogCapture log;
  testing::FakeMainQueue queue;
  std::optional<Overlay> overlay;
  queue.run_sync(
      [&] { overlay.emplace(queue, std::make_unique<testing::FakeOverlayView>(timeline_)); });
  workspace_.set_front(FrontApplication{4242, "TextEdit"});
  {
    // The worker counts as busy for as long as this object lives. Its scope has to close before
    // the last press of the test, which is to be recorded.
    const WorkerBusy busy(*overlay);
    EXPECT_TRUE(commands_for(Hotkey::RightControl, kLongPress).empty());
    EXPECT_TRUE(commands_for(Hotkey::RightControl, kLongPress).empty());
  }
  // The overlay works through the queue, so the queue is drained before the timeline is read.
  queue.drain();
  EXPECT_EQ(timeline_.events(), (std::vector<std::string>{"overlay: Busy", "overlay: Busy"}));
  EXPECT_EQ(log.lines("talvane_helper::macos info busy"),
            std::vector<std::string>(2, "talvane_helper::macos info busy; recording not taken"));
  EXPECT_TRUE(log.lines("talvane_helper::macos info cancel").empty());
  EXPECT_EQ(TARGET_PID.load(), 0);
  EXPECT_FALSE(KEY_HELD.load());
  // Once the worker is free, a press records again.
  EXPECT_EQ(commands_for(Hotkey::RightControl, kLongPress), (std::vector{Cmd::Start, Cmd::Cancel}));
  overlay.reset();
  // The view records on the fixture's timeline, so the test waits until it is gone.
  EXPECT_TRUE(timeline_.wait_for("overlay view destroyed"));
}

TEST_F(HoldToTalk, TheConfigurationIsReadAtEachPress) {
  home_.write_config("");
  const auto press = flags_changed(kRightControlKey, kRightControlDown);
  const auto release = flags_changed(kRightControlKey, kNone);
  EXPECT_TRUE(commands_for(Hotkey::RightControl, {press, release}).empty());
  // Only the file changes between the two presses, so the second one cannot be working from an
  // earlier reading.
  home_.write_config(kConfigured);
  EXPECT_EQ(commands_for(Hotkey::RightControl, {press, release}),
            (std::vector{Cmd::Start, Cmd::Stop}));
}

TEST_F(HoldToTalk, ChangingTheHotkeyDuringAHoldCancelsItAndItsReleaseSendsNothing) {
  auto [sender, receiver] = make_cmd_channel();
  // end_hold_for_new_hotkey() is given no sender; the Cancel it sends arrives through the one
  // stored here.
  CMD_TX.set(sender);
  apply_hotkey(Hotkey::RightControl);
  handle_event(flags_changed(kRightControlKey, kRightControlDown), sender, workspace_);
  // Called before the new hotkey is applied, while the hold still belongs to the old one.
  end_hold_for_new_hotkey();
  apply_hotkey(Hotkey::LeftOption);
  // The old key's release comes when the hold is over and another key is the hotkey, so no Stop
  // follows the Cancel.
  handle_event(flags_changed(kRightControlKey, kNone), sender, workspace_);
  // Without a hold, a change sends nothing.
  end_hold_for_new_hotkey();
  // A hold that was cancelled by a key before the change: the change still ends it.
  apply_hotkey(Hotkey::RightControl);
  handle_event(flags_changed(kRightControlKey, kRightControlDown), sender, workspace_);
  handle_event(key_down(kKeyC, kRightControlDown), sender, workspace_);
  end_hold_for_new_hotkey();
  EXPECT_FALSE(KEY_HELD.load());
  EXPECT_FALSE(HOLD_CANCELLED.load());

  // Both the stored sender and the local one have to go before the receive loop can end.
  CMD_TX.set(std::nullopt);
  { CmdSender gone = std::move(sender); }
  std::vector<Cmd> received;
  while (const auto cmd = receiver.receive())
    received.push_back(*cmd);
  // The first hold gives Start and the change's Cancel. The second gives Start, the letter's
  // Cancel and one more Cancel from the change, so a receiver must accept a Cancel when nothing is
  // being recorded.
  EXPECT_EQ(received, (std::vector{Cmd::Start, Cmd::Cancel, Cmd::Start, Cmd::Cancel, Cmd::Cancel}));
}

}  // namespace
}  // namespace talvane
