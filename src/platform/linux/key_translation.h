// How an X key event becomes the keyboard event the hold-to-talk decision reads: modifier keys
// turn into flags-changed events with macOS-style flags, other keys into key-down events.
// Pure functions, so the whole table is testable without a display.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/key_monitor.h"

namespace talvane {

// The modifier keys we track, one bit each in a ModifierSet.
enum class ModifierKey : std::uint8_t {
  LeftControl,
  RightControl,
  LeftAlt,
  RightAlt,
  LeftSuper,
  RightSuper,
  LeftShift,
  RightShift,
  CapsLock,
  Fn,
};

// The modifier keys currently down, one bit per ModifierKey.
struct ModifierSet {
  std::uint16_t bits = 0;

  bool has(ModifierKey key) const { return (bits & bit(key)) != 0; }
  ModifierSet with(ModifierKey key, bool down) const {
    return {static_cast<std::uint16_t>(down ? bits | bit(key) : bits & ~bit(key))};
  }
  static std::uint16_t bit(ModifierKey key) {
    return static_cast<std::uint16_t>(1u << static_cast<unsigned>(key));
  }
  friend bool operator==(const ModifierSet&, const ModifierSet&) = default;
};

// The code given to keys the table does not know: outside 54–63, so they count as ordinary keys.
inline constexpr std::uint16_t kUnknownKeyCode = 0xFF;

// The modifier key an X keysym stands for, if any (Alt, Meta and AltGr count as Option,
// Super and Hyper as Command).
std::optional<ModifierKey> modifier_for_keysym(std::uint32_t keysym);

// The macOS virtual key code for an X keysym: 54–63 for modifiers, the ANSI layout's codes for
// the usual keys, kUnknownKeyCode otherwise.
std::uint16_t mac_key_code(std::uint32_t keysym);

// The macOS modifier flags (device bits and family flags) for a set of keys down.
std::uint64_t mac_modifier_flags(ModifierSet down);

struct TranslatedKey {
  std::optional<KeyboardEvent> event;  // empty when the handler has nothing to see
  ModifierSet down_after;              // the modifier keys down after this event
};

// One X key press or release. Modifier presses and releases that change the set become
// flags-changed events; presses of other keys become key-down events; everything else (a
// release of an ordinary key, a release seen twice, a modifier's repeat) yields no event.
TranslatedKey translate_key(std::uint32_t keysym, bool press, bool repeat, ModifierSet down);

}  // namespace talvane
