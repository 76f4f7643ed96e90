#include "core/shell/status_menu.h"

#include <cctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/hotkey/key_labels.h"

namespace talvane {
namespace {

TEST(StatusMenuItems, FifteenItemsInOrder) {
  const std::vector<MenuItem> items = status_menu_items("Left Option");
  ASSERT_EQ(items.size(), 15u);
  struct Expected {
    bool separator;
    const char* title;
    MenuAction action;
    const char* key;
    bool enabled;
    MenuId submenu;
  };
  const Expected expected[] = {
      {false, "Hold Left Option", MenuAction::None, "", false, MenuId::Status},
      {true, "", MenuAction::None, "", true, MenuId::Status},
      {false, "Shortcut", MenuAction::None, "", true, MenuId::Shortcut},
      {false, "Microphone", MenuAction::None, "", true, MenuId::Microphone},
      {true, "", MenuAction::None, "", true, MenuId::Status},
      {false, "Retry Last Recording", MenuAction::RetryLastRecording, "", true, MenuId::Status},
      {false, "Paste Last Text", MenuAction::PasteLastText, "", true, MenuId::Status},
      {false, "Delete Saved Recordings", MenuAction::DeleteSavedRecordings, "", true,
       MenuId::Status},
      {true, "", MenuAction::None, "", true, MenuId::Status},
      {false, "Settings…", MenuAction::ShowSettings, ",", true, MenuId::Status},
      {false, "Check for Updates…", MenuAction::CheckForUpdates, "", true, MenuId::Status},
      {false, "Open Logs", MenuAction::OpenLogs, "", true, MenuId::Status},
      {false, "About Talvane", MenuAction::ShowAbout, "", true, MenuId::Status},
      {true, "", MenuAction::None, "", true, MenuId::Status},
      {false, "Quit", MenuAction::Quit, "q", true, MenuId::Status},
  };
  for (std::size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(items[i].separator, expected[i].separator);
    EXPECT_EQ(items[i].title, expected[i].title);
    EXPECT_EQ(items[i].action, expected[i].action);
    EXPECT_EQ(items[i].key_equivalent, expected[i].key);
    EXPECT_EQ(items[i].enabled, expected[i].enabled);
    EXPECT_EQ(items[i].submenu, expected[i].submenu);
    EXPECT_FALSE(items[i].checkable);
    EXPECT_FALSE(items[i].checked);
  }
}

// This platform's keys under its own labels (on Linux no Fn, unless it is the current key, so
// that a configured fn stays visible), with only the current one checked.
TEST(ShortcutMenuItems, ThisPlatformsHotkeysWithOnlyTheCurrentOneChecked) {
  for (const HotkeyInfo& current : kHotkeys) {
    SCOPED_TRACE(current.name);
    const std::vector<MenuItem> items = shortcut_menu_items(current.key);
    std::vector<std::string> titles;
    for (const MenuItem& item : items) {
      const auto key = parse_hotkey(item.data);
      ASSERT_TRUE(key.ok()) << item.data;
      titles.push_back(item.title);
      EXPECT_EQ(item.title, shown_label(*key));
      EXPECT_EQ(item.action, MenuAction::PickShortcut);
      EXPECT_TRUE(item.checkable);
      EXPECT_TRUE(item.enabled);
      EXPECT_EQ(item.checked, *key == current.key);
    }
    std::vector<std::string> expected{"Left Ctrl",  "Right Ctrl",  "Left Alt",   "Right Alt",
                                      "Left Super", "Right Super", "Left Shift", "Right Shift"};
    if (current.key == Hotkey::Fn)
      expected.push_back("Fn");
    EXPECT_EQ(titles, expected);
  }
}

struct MicCase {
  const char* what;
  std::vector<std::string> devices;
  std::string mic_name;
  // title|data of each item, "*" in front when checked
  std::vector<std::string> expected;
};

std::vector<std::string> describe(const std::vector<MenuItem>& items) {
  std::vector<std::string> described;
  for (const MenuItem& item : items)
    described.push_back((item.checked ? "*" : "") + item.title + "|" + item.data);
  return described;
}

class MicMenuItems : public ::testing::TestWithParam<MicCase> {};

TEST_P(MicMenuItems, SystemDefaultThenDevicesWithTheConfiguredOneChecked) {
  const MicCase& c = GetParam();
  const std::vector<MenuItem> items = mic_menu_items(c.devices, c.mic_name);
  EXPECT_EQ(describe(items), c.expected);
  for (const MenuItem& item : items) {
    EXPECT_EQ(item.action, MenuAction::PickMicrophone);
    EXPECT_TRUE(item.checkable);
  }
}

INSTANTIATE_TEST_SUITE_P(
    StatusMenu, MicMenuItems,
    ::testing::Values(
        MicCase{"default",
                {"Built-in", "USB"},
                "",
                {"*System default|", "Built-in|Built-in", "USB|USB"}},
        MicCase{"device",
                {"Built-in", "USB"},
                "USB",
                {"System default|", "Built-in|Built-in", "*USB|USB"}},
        MicCase{"no devices", {}, "", {"*System default|"}},
        // Unplugged: still shown and checked, so that saving keeps it.
        MicCase{"absent",
                {"Built-in"},
                "Headset",
                {"System default|", "Built-in|Built-in", "*Headset|Headset"}},
        // Names are compared exactly: case and spaces count.
        MicCase{"case differs",
                {"USB Mic"},
                "usb mic",
                {"System default|", "USB Mic|USB Mic", "*usb mic|usb mic"}},
        MicCase{"trailing space",
                {"USB Mic"},
                "USB Mic ",
                {"System default|", "USB Mic|USB Mic", "*USB Mic |USB Mic "}},
        // A device that happens to be called like the default entry is told apart by its data.
        MicCase{"device named like the default, default chosen",
                {"System default"},
                "",
                {"*System default|", "System default|System default"}},
        MicCase{"device named like the default, device chosen",
                {"System default"},
                "System default",
                {"System default|", "*System default|System default"}},
        MicCase{"ampersand",
                {"Mic & Line"},
                "Mic & Line",
                {"System default|", "*Mic & Line|Mic & Line"}},
        MicCase{
            "duplicates kept", {"USB", "USB"}, "USB", {"System default|", "*USB|USB", "*USB|USB"}}),
    [](const auto& info) {
      std::string name = info.param.what;
      for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)))
          c = '_';
      }
      return name;
    });

}  // namespace
}  // namespace talvane
