#include "core/hotkey/hotkey.h"

#include <gtest/gtest.h>

#include "core/base/text.h"

namespace talvane {
namespace {

TEST(ParseHotkey, AcceptsTheNamesPeopleWrite) {
  struct Case {
    const char* text;
    Hotkey expected;
  };
  const Case cases[] = {
      {"  Right Control \t", Hotkey::RightControl},
      {"right control", Hotkey::RightControl},
      {"RIGHT-CTRL", Hotkey::RightControl},
      {"RCtrl", Hotkey::RightControl},
      {"Option", Hotkey::LeftOption},
      {"alt", Hotkey::LeftOption},
      {"Left Alt", Hotkey::LeftOption},
      {"shift", Hotkey::LeftShift},
      {"rshift", Hotkey::RightShift},
      {"Right-Shift", Hotkey::RightShift},
      {"RIGHT SHIFT", Hotkey::RightShift},
      {"Globe", Hotkey::Fn},
      {"FN", Hotkey::Fn},
      {"Fn Key", Hotkey::Fn},
      {"FUNCTION", Hotkey::Fn},
      {"ctrl", Hotkey::LeftControl},
      {"cmd", Hotkey::LeftCommand},
      {"\u3000rcmd\u00A0", Hotkey::RightCommand},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_hotkey(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text;
    EXPECT_EQ(parsed.value(), c.expected) << c.text;
  }
}

TEST(ParseHotkey, EveryNameAndLabelParsesBackToItsKey) {
  for (const auto& entry : kHotkeys) {
    EXPECT_EQ(parse_hotkey(entry.name).value(), entry.key) << entry.name;
    EXPECT_EQ(parse_hotkey(entry.label).value(), entry.key) << entry.label;
  }
}

TEST(ParseHotkey, RejectsNearMissesQuotingTheNormalisedName) {
  struct Case {
    const char* text;
    const char* quoted_name;
  };
  const Case cases[] = {
      {"right_ctl", R"("right_ctl")"},
      {"right  control", R"("right__control")"},
      {"right\tcontrol", R"("right\tcontrol")"},
      {"", R"("")"},
      {"   ", R"("")"},
      {"Caps \"Lock\"\\", R"("caps_\"lock\"\\")"},
      {"rightshift", R"("rightshift")"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_hotkey(c.text);
    ASSERT_FALSE(parsed.ok()) << c.text;
    EXPECT_EQ(parsed.error().to_string(),
              std::string("unknown hotkey ") + c.quoted_name +
                  "; try fn, left_control, right_option, left_command, \u2026");
  }
}

TEST(HotkeyTable, HoldsTheBitsOfEachKey) {
  EXPECT_EQ(kHotkeys.size(), 9u);
  for (std::size_t i = 0; i < kHotkeys.size(); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(kHotkeys[i].key), i);
  }
  EXPECT_EQ(info(Hotkey::RightControl).own_bit, 0x2000u);
  EXPECT_EQ(info(Hotkey::RightControl).other_bit, 0x0001u);
  EXPECT_EQ(info(Hotkey::LeftCommand).family_flag, 0x100000u);
  EXPECT_EQ(info(Hotkey::Fn).family_flag, 0x800000u);
  EXPECT_EQ(info(Hotkey::Fn).key_code, 63);
  EXPECT_FALSE(info(Hotkey::LeftShift).key_code.has_value());
  EXPECT_EQ(name(kDefaultHotkey), "right_control");
}

TEST(HotkeyByLabel, MatchesTheWholeLabelExactly) {
  EXPECT_EQ(hotkey_by_label("Right Option"), Hotkey::RightOption);
  EXPECT_EQ(hotkey_by_label("right option"), std::nullopt);
  EXPECT_EQ(hotkey_by_label("Right Option "), std::nullopt);
  EXPECT_EQ(hotkey_by_label("Fn"), Hotkey::Fn);
}

}  // namespace
}  // namespace talvane
