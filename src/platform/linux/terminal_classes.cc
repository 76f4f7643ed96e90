#include "platform/linux/terminal_classes.h"

#include "core/base/text.h"

namespace talvane {
namespace {

// WM_CLASS parts in lower case; both the instance and the class name are looked up.
constexpr std::string_view kTerminals[] = {
    "gnome-terminal",
    "gnome-terminal-server",
    "org.gnome.console",
    "kgx",
    "konsole",
    "kitty",
    "alacritty",
    "foot",
    "footclient",
    "org.wezfurlong.wezterm",
    "wezterm",
    "com.mitchellh.ghostty",
    "ghostty",
    "tilix",
    "terminator",
    "xfce4-terminal",
    "mate-terminal",
    "lxterminal",
    "qterminal",
    "terminology",
    "sakura",
    "guake",
    "tilda",
    "yakuake",
    "urxvt",
    "rxvt",
    "rxvt-unicode",
    "xterm",
    "uxterm",
    "st",
    "st-256color",
    "x-terminal-emulator",
    "contour",
    "cool-retro-term",
    "termite",
    "blackbox",
    "ptyxis",
};

}  // namespace

bool is_terminal_class(std::string_view wm_class) {
  const std::string folded = fold_ascii_lower(trim_unicode(wm_class));
  for (std::string_view terminal : kTerminals) {
    if (folded == terminal)
      return true;
  }
  return false;
}

}  // namespace talvane
