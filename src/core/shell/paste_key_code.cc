#include "core/shell/paste_key_code.h"

#include <optional>

namespace talvane {
namespace {

std::optional<std::uint16_t> key_typing_v(const LayoutTable& layout) {
  std::optional<std::uint16_t> found;
  for (const LayoutKey& key : layout) {
    if (key.typed != "v" && key.typed != "V")
      continue;
    if (key.key_code == kVKeyCode)
      return kVKeyCode;
    if (!found || key.key_code < *found)
      found = key.key_code;
  }
  return found;
}

}  // namespace

std::uint16_t paste_key_code(std::span<const LayoutTable> layouts) {
  for (const LayoutTable& layout : layouts) {
    if (const auto code = key_typing_v(layout))
      return *code;
  }
  return kVKeyCode;
}

}  // namespace talvane
