// Which key makes the paste chord: the one that types "v" in the keyboard layout, so that
// Command plus it is Command-V under Dvorak, AZERTY and the like. Key codes are the macOS
// virtual key codes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace talvane {

// The key in the V position of an ANSI keyboard: the answer when no layout says otherwise.
inline constexpr std::uint16_t kVKeyCode = 9;

// What one key types with Command held (UTF-8; empty when it types nothing).
struct LayoutKey {
  std::uint16_t key_code = 0;
  std::string typed;
};
using LayoutTable = std::vector<LayoutKey>;

// The key code that types "v" (either case) in the first layout that has such a key; the V
// position when several keys of that layout do, else the lowest such code. kVKeyCode when no
// layout has one.
std::uint16_t paste_key_code(std::span<const LayoutTable> layouts);

}  // namespace talvane
