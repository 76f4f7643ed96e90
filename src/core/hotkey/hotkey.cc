#include "core/hotkey/hotkey.h"

#include <string>

#include "core/base/text.h"

namespace talvane {
namespace {

struct AcceptedName {
  std::string_view name;
  Hotkey key;
};

// A family name without a side means the left key.
constexpr AcceptedName kAcceptedNames[] = {
    {"ctrl", Hotkey::LeftControl},
    {"lctrl", Hotkey::LeftControl},
    {"control", Hotkey::LeftControl},
    {"lcontrol", Hotkey::LeftControl},
    {"left_ctrl", Hotkey::LeftControl},
    {"left_control", Hotkey::LeftControl},
    {"rctrl", Hotkey::RightControl},
    {"rcontrol", Hotkey::RightControl},
    {"right_ctrl", Hotkey::RightControl},
    {"right_control", Hotkey::RightControl},
    {"alt", Hotkey::LeftOption},
    {"lalt", Hotkey::LeftOption},
    {"option", Hotkey::LeftOption},
    {"loption", Hotkey::LeftOption},
    {"left_alt", Hotkey::LeftOption},
    {"left_option", Hotkey::LeftOption},
    {"ralt", Hotkey::RightOption},
    {"roption", Hotkey::RightOption},
    {"right_alt", Hotkey::RightOption},
    {"right_option", Hotkey::RightOption},
    {"cmd", Hotkey::LeftCommand},
    {"lcmd", Hotkey::LeftCommand},
    {"command", Hotkey::LeftCommand},
    {"lcommand", Hotkey::LeftCommand},
    {"left_cmd", Hotkey::LeftCommand},
    {"left_command", Hotkey::LeftCommand},
    {"rcmd", Hotkey::RightCommand},
    {"rcommand", Hotkey::RightCommand},
    {"right_cmd", Hotkey::RightCommand},
    {"right_command", Hotkey::RightCommand},
    {"shift", Hotkey::LeftShift},
    {"lshift", Hotkey::LeftShift},
    {"left_shift", Hotkey::LeftShift},
    {"rshift", Hotkey::RightShift},
    {"right_shift", Hotkey::RightShift},
    {"fn", Hotkey::Fn},
    {"globe", Hotkey::Fn},
    {"fn_key", Hotkey::Fn},
    {"function", Hotkey::Fn},
};

}  // namespace

Result<Hotkey> parse_hotkey(std::string_view text) {
  std::string normalised = fold_ascii_lower(trim_unicode(text));
  for (char& c : normalised) {
    if (c == ' ' || c == '-')
      c = '_';
  }
  for (const auto& accepted : kAcceptedNames) {
    if (accepted.name == normalised)
      return accepted.key;
  }
  return Error("unknown hotkey " + escaped_quoted(normalised) +
               "; try fn, left_control, right_option, left_command, \u2026");
}

std::optional<Hotkey> hotkey_by_label(std::string_view text) {
  for (const auto& entry : kHotkeys) {
    if (entry.label == text)
      return entry.key;
  }
  return std::nullopt;
}

}  // namespace talvane
