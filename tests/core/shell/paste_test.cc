#include "core/shell/paste.h"

#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_desktop.h"
#include "fakes/log_capture.h"
#include "fakes/timeline.h"

namespace talvane {
namespace {

using testing::Timeline;

constexpr char kSystemEvents[] =
    "script: tell application \"System Events\" to key code 9 using command down";

// The five paste keys as each is posted to the system-wide tap.
const std::vector<std::string> kKeysToSystem = {
    "key 62 up flags=0x0 to system", "key 55 down flags=0x100000 to system",
    "key 9 down flags=0x100000 to system", "key 9 up flags=0x100000 to system",
    "key 55 up flags=0x0 to system"};

class PasteTest : public ::testing::Test {
 protected:
  void SetUp() override { target(0, ""); }

  void target(std::int32_t pid, std::string name) {
    TARGET_PID = pid;
    TARGET_NAME.set(std::move(name));
    if (pid > 0)
      fake_.workspace.add_running(pid, TARGET_NAME.get());
  }

  Result<bool> paste(const std::string& text) {
    Result<bool> result = paste_text(fake_.desktop(), text);
    timeline_.record("returned");
    return result;
  }

  // Everything but the clipboard, the Accessibility query and the final marker.
  std::vector<std::string> deliveries() const {
    std::vector<std::string> seen;
    for (auto& what : timeline_.events()) {
      if (what.starts_with("activate") || what.starts_with("script") || what.starts_with("key")) {
        seen.push_back(what);
      }
    }
    return seen;
  }

  const testing::TimelineEntry& entry(const std::string& what, std::size_t occurrence = 1) {
    found_.push_back(timeline_.find(what, occurrence).value());
    return found_.back();
  }

  testing::LogCapture log_;
  Timeline timeline_;
  testing::FakeDesktop fake_{timeline_};
  std::deque<testing::TimelineEntry> found_;
};

TEST_F(PasteTest, WithAccessibilityDisabledTheTextIsOnlyCopied) {
  target(77, "TextEdit");
  fake_.accessibility.set_disabled(true);
  const auto result = paste("hello");
  ASSERT_TRUE(result.ok());
  EXPECT_FALSE(result.value());
  EXPECT_EQ(timeline_.events(), (std::vector<std::string>{"clipboard: hello", "clipboard held",
                                                          "ax query", "returned"}));
  EXPECT_TRUE(log_.contains(
      "talvane_helper::macos::paste warning Accessibility API disabled; copied only"));
  // The Accessibility API is asked on the main thread only.
  EXPECT_EQ(entry("ax query").thread, fake_.main_queue.main_thread_id());
}

TEST_F(PasteTest, ClipboardFailuresAreReturnedAndNothingElseHappens) {
  for (const Error& failure : {Error("pasteboard busy").context("clipboard"),
                               Error("no owner").context("set clipboard")}) {
    SCOPED_TRACE(failure.to_string());
    fake_.clipboard.set_result(failure);
    const auto result = paste("hello");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), failure);
  }
  EXPECT_EQ(timeline_.events(), (std::vector<std::string>{"clipboard: hello", "returned",
                                                          "clipboard: hello", "returned"}));
}

TEST_F(PasteTest, GhosttyGetsTheTranscriptTypedWithQuotesAndBackslashesEscaped) {
  target(77, "Ghostty");
  const auto result = paste("say \"hi\" to C:\\tmp\nnext");
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(result.value());
  const std::string script =
      "script: tell application \"Ghostty\"\n"
      "activate\n"
      "set term to focused terminal of selected tab of front window\n"
      "input text \"say \\\"hi\\\" to C:\\\\tmp\nnext\" to term\n"
      "end tell";
  EXPECT_EQ(deliveries(), (std::vector<std::string>{"activate 77", script}));
  EXPECT_TRUE(
      log_.contains("talvane_helper::macos::paste info inserted via Ghostty AppleScript pid=77"));
  // Activation and scripts run on the main thread.
  EXPECT_EQ(entry("activate 77").thread, fake_.main_queue.main_thread_id());
  EXPECT_EQ(entry(script).thread, fake_.main_queue.main_thread_id());
}

// The clipboard is asked until it holds the text, at most 40 ms; a clipboard that never holds it
// gets no paste keys (they would paste something else, or nothing), and the text counts as
// copied only.
TEST_F(PasteTest, DeliveryGoesOnOnceTheClipboardHoldsTheText) {
  const struct {
    const char* name;
    int asks_until_held;
    int asks;  // of the clipboard, up to the one that found the text held
  } cases[] = {
      {"held at once", 0, 1},
      // One look later, not several: a busy machine may let only a few looks into the bound.
      {"held at the second ask", 1, 2},
      {"never held", testing::FakeClipboard::kNever, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture log;
    Timeline timeline;
    testing::FakeDesktop fake(timeline);
    fake.clipboard.set_asks_until_held(c.asks_until_held);
    TARGET_PID = 0;
    TARGET_NAME.set("");
    const auto result = paste_text(fake.desktop(), "hi");
    ASSERT_TRUE(result.ok());
    const bool held = c.asks > 0;
    EXPECT_EQ(result.value(), held) << "pasted only when the clipboard holds the text";

    std::vector<std::string> expected = {"clipboard: hi"};
    if (held)
      expected.insert(expected.end(), {"clipboard held", "ax query", std::string(kSystemEvents)});
    EXPECT_EQ(timeline.events(), expected);
    EXPECT_EQ(log.contains("talvane_helper::macos::paste warning clipboard does not hold the text "
                           "after 40 ms; no paste"),
              !held);
    if (held) {
      EXPECT_EQ(fake.clipboard.held_asks(), c.asks);
    } else {
      // Asked again and again, up to the bound.
      EXPECT_GT(fake.clipboard.held_asks(), 1);
    }
  }
}

// After asking for the target's activation, the paste waits until the target is in front, at
// most 180 ms, then looks once more after 250 ms (a window may take the focus straight back); a
// target in front already is not waited for. Here the paste goes out in every case.
TEST_F(PasteTest, ThePasteWaitsForTheTargetToComeToTheFront) {
  constexpr int kNever = testing::FakeWorkspace::kNever;
  const struct {
    const char* name;
    std::int32_t focus_before;  // who has the focus when delivery begins
    int asks_until_front;       // after the activation
    int polls;                  // asks of the focus after the activation; -1: until the bound
  } cases[] = {
      {"already in front", 77, kNever, 0},
      {"in front at the first look", 55, 0, 1},
      {"in front after four looks", 55, 3, 4},
      {"the focus is with this program", 1000, 2, 3},
      // Nobody known in front: the paste goes out after the bound all the same.
      {"never in front", 0, kNever, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture log;
    Timeline timeline;
    testing::FakeDesktop fake(timeline);
    fake.workspace.add_running(77, "TextEdit", true, c.asks_until_front);
    fake.workspace.set_focus(c.focus_before);
    TARGET_PID = 77;
    TARGET_NAME.set("TextEdit");
    const auto result = paste_text(fake.desktop(), "hi");
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(result.value());

    // One look before the activation, then the polls, and one more once it came to the front.
    const bool reached = c.polls >= 0;
    if (reached) {
      EXPECT_EQ(fake.workspace.focus_asks(), 1 + c.polls + (c.polls > 0 ? 1 : 0));
    } else {
      EXPECT_GT(fake.workspace.focus_asks(), 3);
    }
    std::vector<std::string> expected = {"activate 77"};
    if (c.focus_before != 77 && reached)
      expected.push_back("front 77");
    expected.push_back(kSystemEvents);
    std::vector<std::string> seen;
    for (const auto& what : timeline.events()) {
      if (what.starts_with("activate") || what.starts_with("front") || what.starts_with("script"))
        seen.push_back(what);
    }
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(log.contains("talvane_helper::macos::paste warning pid=77 not in front after 180 ms; "
                           "pasting anyway"),
              !reached);
    if (!reached) {
      EXPECT_GE(testing::ms_between(*timeline.find("activate 77"), *timeline.find(kSystemEvents)),
                180);
    }
  }
}

TEST(PasteMayGoOut, OnlyAnotherKnownApplicationStopsIt) {
  const struct {
    std::int32_t target;
    Focus focus;
    bool goes_out;
  } cases[] = {
      {77, Focus::Target, true},  {77, Focus::Self, true},  {77, Focus::Other, false},
      {77, Focus::Unknown, true}, {0, Focus::Other, true},  {0, Focus::Unknown, true},
      {0, Focus::Self, true},     {-1, Focus::Other, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(paste_may_go_out(c.target, c.focus), c.goes_out)
        << "target " << c.target << " focus " << static_cast<int>(c.focus);
  }
}

// The target never comes back because another application holds the focus (on macOS 14 and
// later: the user switched applications while the text was on its way). Nothing is sent there.
TEST_F(PasteTest, AnotherApplicationInFrontAfterTheWaitGetsNothing) {
  for (const bool scripting : {true, false}) {
    SCOPED_TRACE(scripting ? "with scripting" : "key events only");
    testing::LogCapture log;
    Timeline timeline;
    testing::FakeDesktop fake(timeline);
    fake.scripts.set_available(scripting);
    fake.workspace.add_running(77, "Text \"Edit\"", true, testing::FakeWorkspace::kNever);
    fake.workspace.add_running(55, "Mail\nforged");
    fake.workspace.set_focus(55);
    TARGET_PID = 77;
    TARGET_NAME.set("Text \"Edit\"");
    const auto result = paste_text(fake.desktop(), "private note");
    ASSERT_TRUE(result.ok());
    EXPECT_FALSE(result.value());
    EXPECT_EQ(timeline.events(),
              (std::vector<std::string>{"clipboard: private note", "clipboard held", "ax query",
                                        "activate 77"}));
    EXPECT_EQ(log.lines("talvane_helper::macos::paste warning"),
              std::vector<std::string>{
                  R"(talvane_helper::macos::paste warning "Mail\nforged" has the focus instead of )"
                  R"("Text \"Edit\""; copied only)"});
  }
}

TEST_F(PasteTest, WithoutATargetTheFocusIsNotWaitedFor) {
  fake_.workspace.set_focus(55);
  ASSERT_TRUE(paste("hi").ok());
  EXPECT_EQ(fake_.workspace.focus_asks(), 0);
  EXPECT_TRUE(timeline_.events("activate").empty());
}

// Before delivery: the focus has to leave this program (its overlay), at most 120 ms.
TEST(WaitForFocusToLeave, EndsOnceThisProgramNoLongerHasTheFocus) {
  constexpr int kNever = testing::FakeWorkspace::kNever;
  const struct {
    const char* name;
    std::int32_t target;
    std::int32_t focus;
    int asks;
    std::int32_t then;
    int looks;  // -1: until the bound
  } cases[] = {
      {"the target has it", 77, 77, kNever, 0, 1},
      {"another application has it", 77, 55, kNever, 0, 1},
      {"nobody has it, no target", 0, 0, kNever, 0, 1},
      {"it goes back to the target", 77, 1000, 2, 77, 3},
      {"it goes elsewhere", 0, 1000, 4, 55, 5},
      {"it stays here", 77, 1000, kNever, 0, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Timeline timeline;
    testing::FakeDesktop fake(timeline);
    fake.workspace.set_focus(c.focus, c.asks, c.then);
    TARGET_PID = c.target;
    const auto begun = testing::Clock::now();
    wait_for_focus_to_leave(fake.desktop());
    const auto waited = testing::Clock::now() - begun;
    if (c.looks >= 0) {
      EXPECT_EQ(fake.workspace.focus_asks(), c.looks);
    } else {
      EXPECT_GT(fake.workspace.focus_asks(), 3);
      EXPECT_GE(waited, std::chrono::milliseconds(120));
    }
  }
}

TEST_F(PasteTest, OnlyTheNameGhosttyItselfTakesTheGhosttyPath) {
  const struct {
    const char* name;
    bool ghostty;
  } cases[] = {
      {"Ghostty", true},   {"GHOSTTY", true},      {"ghostty", true}, {"Ghostty Beta", false},
      {" Ghostty", false}, {"Ghostty.app", false}, {"", false},       {"Terminal", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    timeline_.clear();
    target(0, c.name);
    ASSERT_TRUE(paste("x").ok());
    const auto scripts = timeline_.events("script");
    ASSERT_FALSE(scripts.empty());
    EXPECT_EQ(scripts.front().starts_with("script: tell application \"Ghostty\""), c.ghostty);
  }
}

TEST_F(PasteTest, AFailedGhosttyScriptFallsBackToSystemEvents) {
  target(77, "Ghostty");
  fake_.scripts.fail_scripts_containing("Ghostty", {false, "Ghostty got an error"});
  const auto result = paste("hi");
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(result.value());
  const auto scripts = timeline_.events("script");
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_EQ(scripts[1], kSystemEvents);
  EXPECT_TRUE(log_.contains(
      "talvane_helper::macos::paste warning NSAppleScript failed: Ghostty got an error"));
  EXPECT_TRUE(log_.contains(
      "talvane_helper::macos::paste info pasted via System Events keystroke pid=77 Ghostty"));
  EXPECT_TRUE(timeline_.events("key").empty());
}

TEST_F(PasteTest, WhenBothScriptsFailTheKeysGoToTheTapOnceEach) {
  target(77, "Ghostty");
  fake_.scripts.fail_scripts_containing("Ghostty");
  fake_.scripts.fail_scripts_containing("System Events", {true, ""});
  const auto result = paste("hi");
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(result.value());

  // Not also to the target's process: in front by now, it would get every key twice.
  std::vector<std::string> expected_keys = {"key source"};
  expected_keys.insert(expected_keys.end(), kKeysToSystem.begin(), kKeysToSystem.end());
  expected_keys.push_back("key source released");
  EXPECT_EQ(timeline_.events("key"), expected_keys);
  EXPECT_TRUE(log_.contains("talvane_helper::macos::paste warning NSAppleScript init failed"));
  EXPECT_TRUE(log_.contains(
      "talvane_helper::macos::paste warning AppleScript paste failed; posting Cmd+V to pid=77"));

  // The waits after each key, and before returning.
  const long long waits[] = {20, 15, 15, 15};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_GE(testing::ms_between(entry(kKeysToSystem[i]), entry(kKeysToSystem[i + 1])), waits[i])
        << kKeysToSystem[i];
  }
  EXPECT_GE(testing::ms_between(entry(kKeysToSystem[4]), entry("returned")), 80);
}

TEST_F(PasteTest, KeyEventsAreMadeOnTheMainThreadAndPostedFromTheWorker) {
  // Making a keyboard event reads the keyboard layout, which macOS allows on the main thread
  // only; posting may happen anywhere, and the waits between keys must not hold the main thread.
  fake_.scripts.set_available(false);
  ASSERT_TRUE(paste("hi").ok());
  // The hotkey's Control, the right one by default, is the one released.
  EXPECT_EQ(timeline_.events("make key"),
            (std::vector<std::string>{"make key 62 up", "make key 55 down", "make key 9 down",
                                      "make key 9 up", "make key 55 up"}));
  EXPECT_EQ(entry("key source").thread, fake_.main_queue.main_thread_id());
  for (const std::string& made : timeline_.events("make key"))
    EXPECT_EQ(entry(made).thread, fake_.main_queue.main_thread_id()) << made;
  for (const std::string& posted : kKeysToSystem)
    EXPECT_NE(entry(posted).thread, fake_.main_queue.main_thread_id()) << posted;
}

TEST_F(PasteTest, WithoutATargetNothingIsActivatedAndKeysGoToTheTapOnly) {
  fake_.scripts.fail_scripts_containing("System Events");
  ASSERT_TRUE(paste("hi").ok());
  std::vector<std::string> expected = {kSystemEvents, "key source"};
  expected.insert(expected.end(), kKeysToSystem.begin(), kKeysToSystem.end());
  expected.push_back("key source released");
  EXPECT_EQ(deliveries(), expected);
}

TEST_F(PasteTest, WithoutScriptingItGoesStraightToKeyEvents) {
  target(77, "Ghostty");
  fake_.scripts.set_available(false);
  ASSERT_TRUE(paste("hi").ok());
  EXPECT_TRUE(timeline_.events("script").empty());
  EXPECT_EQ(timeline_.events("key").size(), 7u);
  EXPECT_EQ(timeline_.events("activate"), std::vector<std::string>{"activate 77"});
  EXPECT_TRUE(log_.contains("talvane_helper::macos::paste info posting the paste keys to pid=77"));
  EXPECT_TRUE(log_.lines("talvane_helper::macos::paste warning").empty());
}

TEST_F(PasteTest, TheScriptAndTheKeysUseTheKeyThatTypesVInTheLayout) {
  fake_.key_events.set_paste_key_code(47);  // Dvorak's V
  fake_.scripts.fail_scripts_containing("System Events");
  ASSERT_TRUE(paste("hi").ok());
  EXPECT_EQ(timeline_.events("script"),
            std::vector<std::string>{
                "script: tell application \"System Events\" to key code 47 using command down"});
  EXPECT_EQ(
      timeline_.events("key"),
      (std::vector<std::string>{
          "key source", kKeysToSystem[0], kKeysToSystem[1], "key 47 down flags=0x100000 to system",
          "key 47 up flags=0x100000 to system", kKeysToSystem[4], "key source released"}));
}

TEST_F(PasteTest, AKeyEventThatCannotBeMadeIsSkippedButItsWaitKept) {
  fake_.scripts.set_available(false);
  fake_.key_events.fail_event(0);  // Control up
  const auto result = paste("hi");
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(result.value());
  EXPECT_EQ(timeline_.events("key"),
            (std::vector<std::string>{"key source", kKeysToSystem[1], kKeysToSystem[2],
                                      kKeysToSystem[3], kKeysToSystem[4], "key source released"}));
  EXPECT_GE(testing::ms_between(entry("key source"), entry(kKeysToSystem[1])), 20);
}

TEST_F(PasteTest, WhenThePasteChordDoesNotGoOutTheTextIsOnlyCopied) {
  // Event indexes: 0 Control up, 1 Command down, 2 V down, 3 V up, 4 Command up.
  enum class Trouble { CannotBeMade, Refused };
  const struct {
    const char* name;
    std::size_t event;
    Trouble trouble;
    bool pasted;
    std::vector<std::size_t> posted;  // into kKeysToSystem
  } cases[] = {
      // No V without its modifier: it would type a letter into the document.
      {"no modifier", 1, Trouble::CannotBeMade, false, {0, 4}},
      {"modifier refused", 1, Trouble::Refused, false, {0, 1, 4}},
      // A layout without a key for V.
      {"no V", 2, Trouble::CannotBeMade, false, {0, 1, 3, 4}},
      {"V refused", 2, Trouble::Refused, false, {0, 1, 2, 3, 4}},
      // Once V went down with its modifier the paste happened.
      {"no V release", 3, Trouble::CannotBeMade, true, {0, 1, 2, 4}},
      {"no modifier release", 4, Trouble::CannotBeMade, true, {0, 1, 2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture log;
    Timeline timeline;
    testing::FakeDesktop fake(timeline);
    fake.scripts.set_available(false);
    if (c.trouble == Trouble::CannotBeMade) {
      fake.key_events.fail_event(c.event);
    } else {
      fake.key_events.refuse_event(c.event);
    }
    const auto result = paste_text(fake.desktop(), "hi");
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.value(), c.pasted);

    std::vector<std::string> expected = {"key source"};
    for (const std::size_t index : c.posted)
      expected.push_back(kKeysToSystem[index]);
    expected.push_back("key source released");
    EXPECT_EQ(timeline.events("key"), expected);
    EXPECT_EQ(log.contains("talvane_helper::macos::paste warning paste keys could not be sent; "
                           "copied only"),
              !c.pasted);
    // The waits stay the same whichever key was missing.
    const auto first = timeline.find("key source");
    const auto released = timeline.find("key source released");
    ASSERT_TRUE(first && released);
    EXPECT_GE(testing::ms_between(*first, *released), 20 + 15 + 15 + 15);
  }
}

TEST_F(PasteTest, NoEventSourceIsAnErrorWithTheTextLeftOnTheClipboard) {
  fake_.scripts.set_available(false);
  fake_.key_events.fail_source(true);
  const auto result = paste("hi");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().to_string(), "CGEventSourceCreate failed");
  EXPECT_EQ(timeline_.events("clipboard: "), std::vector<std::string>{"clipboard: hi"});
}

TEST_F(PasteTest, AGoneTargetGetsTheTextCopiedOnlyAndNoKeys) {
  // Whatever is in front now is not where the user dictated to.
  for (const bool scripting : {true, false}) {
    SCOPED_TRACE(scripting ? "with scripting" : "key events only");
    testing::LogCapture log;
    Timeline timeline;
    testing::FakeDesktop fake(timeline);
    fake.scripts.set_available(scripting);
    TARGET_PID = 88;
    TARGET_NAME.set("Ghostty");
    const auto result = paste_text(fake.desktop(), "hi");
    ASSERT_TRUE(result.ok());
    EXPECT_FALSE(result.value());
    EXPECT_EQ(timeline.events(), (std::vector<std::string>{"clipboard: hi", "clipboard held",
                                                           "ax query", "activate 88"}));
    EXPECT_EQ(log.lines("talvane_helper::macos::paste"),
              (std::vector<std::string>{
                  "talvane_helper::macos::paste warning no running application for pid=88",
                  "talvane_helper::macos::paste warning target has gone; copied only"}));
  }
}

TEST_F(PasteTest, ActivationIsLoggedWithItsOutcome) {
  fake_.workspace.add_running(90, "Notes", /*activates=*/false);
  fake_.main_queue.run_sync([this] { activate_pid(fake_.workspace, 90); });
  EXPECT_TRUE(log_.contains("talvane_helper::macos::paste info activate pid=90 Notes ok=false"));
}

TEST(RememberFrontmost, KeepsThePreviousTargetWhenThisProgramIsInFront) {
  testing::LogCapture log;
  Timeline timeline;
  testing::FakeWorkspace workspace(timeline);
  workspace.set_own_pid(1000);
  TARGET_PID = 0;
  TARGET_NAME.set("");

  workspace.set_front(std::nullopt);
  remember_frontmost(workspace);
  EXPECT_EQ(TARGET_PID.load(), 0);

  workspace.set_front(FrontApplication{4242, "TextEdit"});
  remember_frontmost(workspace);
  workspace.set_front(FrontApplication{1000, "talvane-helper"});
  remember_frontmost(workspace);
  EXPECT_EQ(TARGET_PID.load(), 4242);
  EXPECT_EQ(TARGET_NAME.get(), "TextEdit");

  workspace.set_front(FrontApplication{4343, ""});
  remember_frontmost(workspace);
  EXPECT_EQ(TARGET_PID.load(), 4343);
  EXPECT_EQ(TARGET_NAME.get(), "");

  // A front that cannot be brought back (the desktop itself) clears the target.
  workspace.set_front(FrontApplication{4242, "TextEdit"});
  remember_frontmost(workspace);
  workspace.set_front(FrontApplication{0, ""});
  remember_frontmost(workspace);
  EXPECT_EQ(TARGET_PID.load(), 0);
  EXPECT_EQ(TARGET_NAME.get(), "");

  EXPECT_EQ(
      log.lines("talvane_helper::macos::paste"),
      (std::vector<std::string>{
          "talvane_helper::macos::paste info frontmost pid=4242 TextEdit",
          "talvane_helper::macos::paste warning frontmost is Talvane itself; keeping previous "
          "pid=4242",
          "talvane_helper::macos::paste info frontmost pid=4343 ",
          "talvane_helper::macos::paste info frontmost pid=4242 TextEdit",
          "talvane_helper::macos::paste info frontmost pid=0 "}));
}

}  // namespace
}  // namespace talvane
