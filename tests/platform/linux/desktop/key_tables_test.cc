// The tables that decide how things look and paste on Linux.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/hotkey/hotkey.h"
#include "core/hotkey/key_labels.h"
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

TEST(TerminalClasses, KnownTerminalsInAnyCaseWithTheirPasteChordOthersNot) {
  const struct {
    const char* wm_class;
    std::optional<PasteChord> chord;
  } cases[] = {
      {"gnome-terminal-server", PasteChord::CtrlShiftV},
      {"Gnome-terminal", PasteChord::CtrlShiftV},
      {"konsole", PasteChord::CtrlShiftV},
      {"org.kde.konsole", PasteChord::CtrlShiftV},
      {"kitty", PasteChord::CtrlShiftV},
      {"Alacritty", PasteChord::CtrlShiftV},
      {"foot", PasteChord::CtrlShiftV},
      {"org.wezfurlong.wezterm", PasteChord::CtrlShiftV},
      {"com.mitchellh.ghostty", PasteChord::CtrlShiftV},
      {"Tilix", PasteChord::CtrlShiftV},
      {"Terminator", PasteChord::CtrlShiftV},
      {"Xfce4-terminal", PasteChord::CtrlShiftV},
      {"st-256color", PasteChord::CtrlShiftV},
      // The xterm and rxvt families paste the primary selection with Shift+Insert.
      {"XTerm", PasteChord::ShiftInsert},
      {"xterm", PasteChord::ShiftInsert},
      {"UXTerm", PasteChord::ShiftInsert},
      {"URxvt", PasteChord::ShiftInsert},
      {"urxvt", PasteChord::ShiftInsert},
      {"Rxvt", PasteChord::ShiftInsert},
      {"rxvt-unicode", PasteChord::ShiftInsert},
      {"", std::nullopt},
      {"firefox", std::nullopt},
      {"Gedit", std::nullopt},
      {"xterminal", std::nullopt},
      {"kitty-notes", std::nullopt},
      {"code", std::nullopt},
      {"target_app", std::nullopt},
      {"terminal", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wm_class);
    EXPECT_EQ(terminal_paste_chord(c.wm_class), c.chord);
  }
}

TEST(TerminalClasses, TheInstanceNameDecidesBeforeTheClass) {
  const struct {
    const char* instance;
    const char* class_name;
    PasteChord chord;
  } cases[] = {
      {"xterm", "XTerm", PasteChord::ShiftInsert},
      {"st-256color", "st-256color", PasteChord::CtrlShiftV},
      // xterm -name kitty: the user named the instance.
      {"kitty", "XTerm", PasteChord::CtrlShiftV},
      // An instance named after the program file, the class naming the terminal.
      {"talvane_target_app", "URxvt", PasteChord::ShiftInsert},
      {"navigator", "Firefox", PasteChord::CtrlV},
      {"", "", PasteChord::CtrlV},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.instance) + " / " + c.class_name);
    EXPECT_EQ(paste_chord(c.instance, c.class_name), c.chord);
  }
}

}  // namespace
}  // namespace talvane
