#include "platform/linux/terminal_classes.h"

#include "core/base/text.h"

namespace talvane {
namespace {

struct Terminal {
  std::string_view wm_class;  // lower case
  PasteChord chord;
};

// Both the instance and the class name are looked up.
constexpr Terminal kTerminals[] = {
    {"gnome-terminal", PasteChord::CtrlShiftV},
    {"gnome-terminal-server", PasteChord::CtrlShiftV},
    {"org.gnome.console", PasteChord::CtrlShiftV},
    {"kgx", PasteChord::CtrlShiftV},
    {"konsole", PasteChord::CtrlShiftV},
    // KDE's terminals by their Wayland app_id, as KWin names them.
    {"org.kde.konsole", PasteChord::CtrlShiftV},
    {"org.kde.yakuake", PasteChord::CtrlShiftV},
    {"kitty", PasteChord::CtrlShiftV},
    {"alacritty", PasteChord::CtrlShiftV},
    {"foot", PasteChord::CtrlShiftV},
    {"footclient", PasteChord::CtrlShiftV},
    {"org.wezfurlong.wezterm", PasteChord::CtrlShiftV},
    {"wezterm", PasteChord::CtrlShiftV},
    {"com.mitchellh.ghostty", PasteChord::CtrlShiftV},
    {"ghostty", PasteChord::CtrlShiftV},
    {"tilix", PasteChord::CtrlShiftV},
    {"terminator", PasteChord::CtrlShiftV},
    {"xfce4-terminal", PasteChord::CtrlShiftV},
    {"mate-terminal", PasteChord::CtrlShiftV},
    {"lxterminal", PasteChord::CtrlShiftV},
    {"qterminal", PasteChord::CtrlShiftV},
    {"terminology", PasteChord::CtrlShiftV},
    {"sakura", PasteChord::CtrlShiftV},
    {"guake", PasteChord::CtrlShiftV},
    {"tilda", PasteChord::CtrlShiftV},
    {"yakuake", PasteChord::CtrlShiftV},
    {"urxvt", PasteChord::ShiftInsert},
    {"rxvt", PasteChord::ShiftInsert},
    {"rxvt-unicode", PasteChord::ShiftInsert},
    {"xterm", PasteChord::ShiftInsert},
    {"uxterm", PasteChord::ShiftInsert},
    {"st", PasteChord::CtrlShiftV},
    {"st-256color", PasteChord::CtrlShiftV},
    {"x-terminal-emulator", PasteChord::CtrlShiftV},
    {"contour", PasteChord::CtrlShiftV},
    {"cool-retro-term", PasteChord::CtrlShiftV},
    {"termite", PasteChord::CtrlShiftV},
    {"blackbox", PasteChord::CtrlShiftV},
    {"ptyxis", PasteChord::CtrlShiftV},
};

}  // namespace

std::optional<PasteChord> terminal_paste_chord(std::string_view wm_class) {
  const std::string folded = fold_ascii_lower(trim_unicode(wm_class));
  for (const Terminal& terminal : kTerminals) {
    if (folded == terminal.wm_class)
      return terminal.chord;
  }
  return std::nullopt;
}

PasteChord paste_chord(std::string_view instance, std::string_view class_name) {
  if (const auto chord = terminal_paste_chord(instance))
    return *chord;
  return terminal_paste_chord(class_name).value_or(PasteChord::CtrlV);
}

}  // namespace talvane
