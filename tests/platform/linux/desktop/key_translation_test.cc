// The X key → macOS keyboard event table, on its own and driving the real hold-to-talk decision.
#include "platform/linux/key_translation.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/dictation/cmd_channel.h"
#include "core/dictation/hold_state.h"
#include "core/dictation/hold_to_talk.h"
#include "fakes/fake_workspace.h"
#include "fakes/timeline.h"
#include "support/temp_home.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

namespace talvane {
namespace {

// Checks how X keysyms become macOS keyboard events, then feeds such events to the real
// hold-to-talk code. Each translation takes the set of modifiers held before the key and returns
// an optional event with the set held afterwards, so a sequence works only if down_after is passed
// on to the next call. The first tests check single calls and short chains of them. The fixture at
// the end runs whole key sequences through handle_event and reads the resulting commands from a
// channel; it sets and resets the process-wide HOTKEY, KEY_HELD and HOLD_CANCELLED.
constexpr std::uint32_t kFn = 0x100811D0;  // XF86XK_Fn

struct ModifierCase {
  std::uint32_t keysym;
  std::uint16_t key_code;
  // The modifier family's bit plus the bit of one side: left Control is 0x40000 + 0x1, right
  // Control 0x40000 + 0x2000. Caps Lock and Fn have a single bit.
  std::uint64_t flags_alone;
};

TEST(KeyTranslation, EachModifierPressedAloneGivesItsMacCodeAndBits) {
  // Two keysyms may stand for one Mac key: Meta_L gives the same code and bits as Alt_L, and
  // ISO_Level3_Shift (AltGr) the same as Alt_R.
  const ModifierCase cases[] = {
      {XK_Control_L, 59, 0x40001}, {XK_Control_R, 62, 0x42000}, {XK_Alt_L, 58, 0x80020},
      {XK_Meta_L, 58, 0x80020},    {XK_Alt_R, 61, 0x80040},     {XK_ISO_Level3_Shift, 61, 0x80040},
      {XK_Super_L, 55, 0x100008},  {XK_Super_R, 54, 0x100010},  {XK_Shift_L, 56, 0x20002},
      {XK_Shift_R, 60, 0x20004},   {XK_Caps_Lock, 57, 0x10000}, {kFn, 63, 0x800000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keysym);
    const TranslatedKey pressed = translate_key(c.keysym, true, false, {});
    ASSERT_TRUE(pressed.event);
    EXPECT_EQ(pressed.event->type, kEventFlagsChanged);
    EXPECT_EQ(pressed.event->key_code, c.key_code);
    EXPECT_EQ(pressed.event->modifier_flags, c.flags_alone);
    EXPECT_FALSE(pressed.event->is_repeat);

    // A modifier's release has the same event type as its press; only the flags, here back to
    // zero, tell the two apart. It has to start from the set the press left, because releasing a
    // key that is not in the set gives no event.
    const TranslatedKey released = translate_key(c.keysym, false, false, pressed.down_after);
    ASSERT_TRUE(released.event);
    EXPECT_EQ(released.event->type, kEventFlagsChanged);
    EXPECT_EQ(released.event->key_code, c.key_code);
    EXPECT_EQ(released.event->modifier_flags, 0u);
    EXPECT_EQ(released.down_after, ModifierSet{});
  }
}

// The flags are the union of the held keys' bits: both Controls give 0x40001 | 0x42000 = 0x42001,
// and right Shift adds 0x20004 for 0x62005. Releasing left Control takes away only its side bit
// 0x1, which leaves 0x62004.
TEST(KeyTranslation, FlagsCombineEveryModifierStillDown) {
  ModifierSet down;
  down = translate_key(XK_Control_L, true, false, down).down_after;
  const TranslatedKey right = translate_key(XK_Control_R, true, false, down);
  ASSERT_TRUE(right.event);
  EXPECT_EQ(right.event->modifier_flags, 0x42001u);

  const TranslatedKey shift = translate_key(XK_Shift_R, true, false, right.down_after);
  EXPECT_EQ(shift.event->modifier_flags, 0x62005u);

  // Releasing one side keeps the family flag for the side still down.
  const TranslatedKey left_up = translate_key(XK_Control_L, false, false, shift.down_after);
  EXPECT_EQ(left_up.event->key_code, 59);
  EXPECT_EQ(left_up.event->modifier_flags, 0x62004u);
}

TEST(KeyTranslation, ARepeatedPressOrASecondReleaseChangesNothing) {
  const ModifierSet down = translate_key(XK_Control_R, true, false, {}).down_after;
  // The set passed in already holds right Control, so this press changes nothing: there is no
  // event and the same set comes back. The second release below is the mirror case, with a set
  // that no longer holds the key.
  const TranslatedKey again = translate_key(XK_Control_R, true, true, down);
  EXPECT_FALSE(again.event);
  EXPECT_EQ(again.down_after, down);

  const ModifierSet up = translate_key(XK_Control_R, false, false, down).down_after;
  const TranslatedKey twice = translate_key(XK_Control_R, false, false, up);
  EXPECT_FALSE(twice.event);
  EXPECT_EQ(twice.down_after, up);
}

// An ordinary key reports the flags of the modifiers held but never enters the set, so down_after
// equals what was passed in.
TEST(KeyTranslation, OrdinaryKeysGoDownWithTheirCodeAndTheModifiersHeld) {
  const ModifierSet control = translate_key(XK_Control_R, true, false, {}).down_after;
  const TranslatedKey c = translate_key(XK_c, true, false, control);
  ASSERT_TRUE(c.event);
  EXPECT_EQ(c.event->type, kEventKeyDown);
  EXPECT_EQ(c.event->key_code, 8);
  EXPECT_EQ(c.event->modifier_flags, 0x42000u);
  EXPECT_EQ(c.down_after, control);

  EXPECT_EQ(translate_key(XK_C, true, false, {}).event->key_code, 8);  // Shift's level
  EXPECT_TRUE(translate_key(XK_c, true, true, {}).event->is_repeat);
  EXPECT_FALSE(translate_key(XK_c, false, false, control).event);  // no key-up events
}

// Codes 54 to 63 are where the modifiers' codes lie. An ordinary key translated into that range
// could be mistaken for a hotkey, so a wide sweep of keysyms is checked instead of a few samples.
TEST(KeyTranslation, NoOrdinaryKeyGetsAModifierCode) {
  std::vector<std::uint32_t> keysyms;
  for (std::uint32_t sym = 0x20; sym <= 0x7e; ++sym)
    keysyms.push_back(sym);
  // Runs through the function, cursor and keypad keysyms and stops just below XK_Shift_L, where
  // the block of modifiers begins.
  for (std::uint32_t sym = XK_BackSpace; sym <= XK_F35; ++sym)
    keysyms.push_back(sym);
  // The media keys and the last entry lie outside both ranges. A Unicode keysym is 0x1000000 plus
  // the code point, here 0xe9.
  keysyms.insert(keysyms.end(), {XF86XK_AudioMute, XF86XK_AudioRaiseVolume, XF86XK_Launch1,
                                 XK_Multi_key, 0x1000000 + 0xe9 /* é */});
  for (std::uint32_t sym : keysyms) {
    // A modifier inside the ranges may have a code from 54 to 63, so it is left out.
    if (modifier_for_keysym(sym))
      continue;
    const std::uint16_t code = mac_key_code(sym);
    EXPECT_TRUE(code < 54 || code > 63) << std::hex << sym << " → " << std::dec << code;
  }
  EXPECT_EQ(mac_key_code(XK_Multi_key), kUnknownKeyCode);
  EXPECT_EQ(mac_key_code(XK_v), 9);
  EXPECT_EQ(mac_key_code(XK_Return), 36);
  EXPECT_EQ(mac_key_code(XK_Left), 123);
}

// Keys pressed and released in order, run through the translation into the real decision.
struct Step {
  std::uint32_t keysym;
  bool press;
};

// One scenario. The expected commands are the complete list in order, so an empty list means that
// the keys must start nothing.
struct HoldCase {
  const char* what;
  Hotkey hotkey;
  std::vector<Step> steps;
  std::vector<Cmd> expected;
};

class TranslationDrivesTheHold : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.write_config("server_url = \"https://h:8800\"\napi_token = \"t\"\n");
    // Both flags belong to the process, so a hold left over from another test would carry over
    // into this one.
    KEY_HELD.store(false);
    HOLD_CANCELLED.store(false);
  }
  void TearDown() override {
    HOTKEY.set(kDefaultHotkey);
    KEY_HELD.store(false);
    HOLD_CANCELLED.store(false);
  }

  // Plays the steps as one keyboard would: the modifier set is carried from step to step, and a
  // step that translates to no event never reaches handle_event. The result is every command sent,
  // in order.
  std::vector<Cmd> run(const HoldCase& c) {
    HOTKEY.set(c.hotkey);
    auto [sender, receiver] = make_cmd_channel();
    testing::Timeline timeline;
    testing::FakeWorkspace workspace(timeline);
    workspace.set_front(FrontApplication{42, "Editor"});
    ModifierSet down;
    for (const Step& step : c.steps) {
      const TranslatedKey translated = translate_key(step.keysym, step.press, false, down);
      down = translated.down_after;
      if (translated.event)
        handle_event(*translated.event, sender, workspace);
    }
    { CmdSender last = std::move(sender); }  // the channel ends after what was sent
    std::vector<Cmd> sent;
    // Ends on the empty result that follows the last command, which is why the sender has to be
    // destroyed before this loop.
    while (auto cmd = receiver.receive())
      sent.push_back(*cmd);
    return sent;
  }

  // Created before SetUp and destroyed after TearDown, so the written configuration is there for
  // the whole test.
  testing::TempHome home_;
};

// A letter arrives as a key-down and turns the hold into Cancel, with no Stop when the hotkey is
// released. Shift arrives as a change of flags and leaves the hold alone. With left Control held,
// releasing the right one leaves flags 0x40001, so Stop must come although the Control family bit
// is still set.
TEST_F(TranslationDrivesTheHold, Scenarios) {
  using enum Cmd;
  const HoldCase cases[] = {
      {"right ctrl alone",
       Hotkey::RightControl,
       {{XK_Control_R, true}, {XK_Control_R, false}},
       {Start, Stop}},
      {"left ctrl is not right ctrl",
       Hotkey::RightControl,
       {{XK_Control_L, true}, {XK_Control_L, false}},
       {}},
      {"right ctrl while left held",
       Hotkey::RightControl,
       {{XK_Control_L, true}, {XK_Control_R, true}, {XK_Control_R, false}, {XK_Control_L, false}},
       {Start, Stop}},
      {"letter during hold cancels",
       Hotkey::RightControl,
       {{XK_Control_R, true}, {XK_c, true}, {XK_c, false}, {XK_Control_R, false}},
       {Start, Cancel}},
      {"shift during hold neither cancels nor stops",
       Hotkey::RightControl,
       {{XK_Control_R, true}, {XK_Shift_L, true}, {XK_Shift_L, false}, {XK_Control_R, false}},
       {Start, Stop}},
      {"released twice stops once",
       Hotkey::RightControl,
       {{XK_Control_R, true}, {XK_Control_R, false}, {XK_Control_R, false}},
       {Start, Stop}},
      {"left alt", Hotkey::LeftOption, {{XK_Alt_L, true}, {XK_Alt_L, false}}, {Start, Stop}},
      {"altgr is the right alt",
       Hotkey::RightOption,
       {{XK_ISO_Level3_Shift, true}, {XK_ISO_Level3_Shift, false}},
       {Start, Stop}},
      {"right super",
       Hotkey::RightCommand,
       {{XK_Super_R, true}, {XK_Super_R, false}},
       {Start, Stop}},
      {"left super is not right super",
       Hotkey::RightCommand,
       {{XK_Super_L, true}, {XK_Super_L, false}},
       {}},
      {"right shift", Hotkey::RightShift, {{XK_Shift_R, true}, {XK_Shift_R, false}}, {Start, Stop}},
      {"fn", Hotkey::Fn, {{kFn, true}, {kFn, false}}, {Start, Stop}},
      {"arrow without fn starts nothing", Hotkey::Fn, {{XK_Left, true}, {XK_Left, false}}, {}},
  };
  for (const HoldCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(run(c), c.expected);
    // SetUp runs once for the whole table, so a hold still marked here would also spoil the next
    // case.
    EXPECT_FALSE(KEY_HELD.load());
  }
}

}  // namespace
}  // namespace talvane
