#include "core/hotkey/key_labels.h"

namespace talvane {

std::string_view linux_label(Hotkey key) {
  switch (key) {
    case Hotkey::LeftControl:
      return "Left Ctrl";
    case Hotkey::RightControl:
      return "Right Ctrl";
    case Hotkey::LeftOption:
      return "Left Alt";
    case Hotkey::RightOption:
      return "Right Alt";
    case Hotkey::LeftCommand:
      return "Left Super";
    case Hotkey::RightCommand:
      return "Right Super";
    case Hotkey::LeftShift:
      return "Left Shift";
    case Hotkey::RightShift:
      return "Right Shift";
    case Hotkey::Fn:
      return "Fn";
  }
  return {};
}

std::optional<Hotkey> hotkey_by_linux_label(std::string_view text) {
  for (const HotkeyInfo& entry : kHotkeys) {
    if (linux_label(entry.key) == text)
      return entry.key;
  }
  return std::nullopt;
}

std::string_view shown_label(Hotkey key) {
#if defined(__linux__)
  return linux_label(key);
#else
  return label(key);
#endif
}

bool offered(Hotkey key) {
#if defined(__linux__)
  return key != Hotkey::Fn;
#else
  (void)key;
  return true;
#endif
}

}  // namespace talvane
