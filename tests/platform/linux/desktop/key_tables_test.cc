// The tables that decide how things look and paste on Linux.
#include <string>

#include <gtest/gtest.h>

#include "core/hotkey/hotkey.h"
#include "platform/linux/key_labels.h"
#include "platform/linux/terminal_classes.h"

namespace talvane {
namespace {

TEST(LinuxLabels, NameEveryHotkeyAsLinuxKeyboardsDoAndReadBack) {
  const std::pair<Hotkey, const char*> expected[] = {
      {Hotkey::LeftControl, "Left Ctrl"},
      {Hotkey::RightControl, "Right Ctrl"},
      {Hotkey::LeftOption, "Left Alt"},
      {Hotkey::RightOption, "Right Alt"},
      {Hotkey::LeftCommand, "Left Super"},
      {Hotkey::RightCommand, "Right Super"},
      {Hotkey::LeftShift, "Left Shift"},
      {Hotkey::RightShift, "Right Shift"},
      {Hotkey::Fn, "Fn"},
  };
  for (const auto& [key, text] : expected) {
    EXPECT_EQ(linux_label(key), text);
    EXPECT_EQ(hotkey_by_linux_label(text), key);
    // The configuration keeps the canonical name, whatever is shown.
    EXPECT_EQ(parse_hotkey(name(key)).value(), key);
  }
  EXPECT_EQ(hotkey_by_linux_label("right alt"), std::nullopt);
  EXPECT_EQ(hotkey_by_linux_label("Right Option"), std::nullopt);
}

TEST(TerminalClasses, KnownTerminalsInAnyCaseOthersNot) {
  for (const char* terminal :
       {"gnome-terminal-server", "Gnome-terminal", "konsole", "kitty", "Alacritty", "foot",
        "org.wezfurlong.wezterm", "com.mitchellh.ghostty", "Tilix", "Terminator", "Xfce4-terminal",
        "URxvt", "XTerm", "xterm"}) {
    EXPECT_TRUE(is_terminal_class(terminal)) << terminal;
  }
  for (const char* other :
       {"", "firefox", "Gedit", "xterminal", "kitty-notes", "code", "target_app", "terminal"}) {
    EXPECT_FALSE(is_terminal_class(other)) << other;
  }
}

}  // namespace
}  // namespace talvane
