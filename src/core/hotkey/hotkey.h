// The nine keys that can serve as the hold-to-talk key, and how a configured name maps to one.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/base/error.h"

namespace talvane {

enum class Hotkey : std::uint8_t {
  LeftControl,
  RightControl,
  LeftOption,
  RightOption,
  LeftCommand,
  RightCommand,
  LeftShift,
  RightShift,
  Fn,
};

// Modifier-flag bits as macOS reports them in a keyboard event's flags word.
struct HotkeyInfo {
  Hotkey key;
  std::string_view name;    // canonical name, stored in the configuration
  std::string_view label;   // text of menus and dialogs
  std::uint64_t own_bit;    // device-dependent bit of this physical key; 0 for Fn
  std::uint64_t other_bit;  // own bit of the family's other key; 0 for Fn
  std::uint64_t family_flag;
  std::optional<std::uint16_t> key_code;  // only Fn is recognised by its key code
};

inline constexpr std::array<HotkeyInfo, 9> kHotkeys{{
    {Hotkey::LeftControl, "left_control", "Left Control", 0x0001, 0x2000, 0x40000, std::nullopt},
    {Hotkey::RightControl, "right_control", "Right Control", 0x2000, 0x0001, 0x40000, std::nullopt},
    {Hotkey::LeftOption, "left_option", "Left Option", 0x0020, 0x0040, 0x80000, std::nullopt},
    {Hotkey::RightOption, "right_option", "Right Option", 0x0040, 0x0020, 0x80000, std::nullopt},
    {Hotkey::LeftCommand, "left_command", "Left Command", 0x0008, 0x0010, 0x100000, std::nullopt},
    {Hotkey::RightCommand, "right_command", "Right Command", 0x0010, 0x0008, 0x100000,
     std::nullopt},
    {Hotkey::LeftShift, "left_shift", "Left Shift", 0x0002, 0x0004, 0x20000, std::nullopt},
    {Hotkey::RightShift, "right_shift", "Right Shift", 0x0004, 0x0002, 0x20000, std::nullopt},
    {Hotkey::Fn, "fn", "Fn", 0, 0, 0x800000, std::uint16_t{63}},
}};

// Virtual key codes 54–63 are the modifier keys; every other code is an ordinary key.
inline constexpr std::uint16_t kFirstModifierKeyCode = 54;
inline constexpr std::uint16_t kLastModifierKeyCode = 63;

inline constexpr Hotkey kDefaultHotkey = Hotkey::RightControl;

constexpr const HotkeyInfo& info(Hotkey key) {
  return kHotkeys[static_cast<std::size_t>(key)];
}
constexpr std::string_view name(Hotkey key) {
  return info(key).name;
}
constexpr std::string_view label(Hotkey key) {
  return info(key).label;
}

// Reads a configured name: trimmed, ASCII-folded, blanks and hyphens made underscores.
Result<Hotkey> parse_hotkey(std::string_view text);

// The hotkey whose label is exactly `label`.
std::optional<Hotkey> hotkey_by_label(std::string_view label);

}  // namespace talvane
