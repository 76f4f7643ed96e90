#include "core/audio/os_status.h"

#include <string>

#include <fmt/format.h>

namespace talvane {

Error os_status_error(std::string_view call, std::int32_t status) {
  // Four printable characters packed big-end first, like '!dev' or 'nope'.
  const auto code = static_cast<std::uint32_t>(status);
  std::string chars;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto c = static_cast<char>((code >> static_cast<unsigned>(shift)) & 0xFFU);
    if (c < 0x20 || c > 0x7E) {
      chars.clear();
      break;
    }
    chars.push_back(c);
  }
  if (chars.empty())
    return Error(fmt::format("{} failed with status {}", call, status));
  return Error(fmt::format("{} failed with status {} ('{}')", call, status, chars));
}

}  // namespace talvane
