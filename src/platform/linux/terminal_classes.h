// How the focused window takes a paste: terminal emulators do not paste on Ctrl+V (it types
// ^V there), and each family has its own key for it.
#pragma once

#include <optional>
#include <string_view>

namespace talvane {

enum class PasteChord {
  CtrlV,       // ordinary applications: the clipboard
  CtrlShiftV,  // most terminals: the clipboard
  ShiftInsert  // xterm and rxvt: the primary selection, which the clipboard code sets as well
};

// The terminal's paste chord when a window's WM_CLASS part (instance or class, any letter case)
// names a terminal; empty otherwise.
std::optional<PasteChord> terminal_paste_chord(std::string_view wm_class);

// The chord a window pastes with, from both parts of its WM_CLASS: the instance, which the
// user can set (xterm -name), is asked first.
PasteChord paste_chord(std::string_view instance, std::string_view class_name);

}  // namespace talvane
