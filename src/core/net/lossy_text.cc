#include "core/net/lossy_text.h"

#include "core/base/text.h"

namespace talvane {

std::string utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes))
    return std::string(bytes);
  std::string text;
  text.reserve(bytes.size() + 16);
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t start = pos;
    if (decode_utf8(bytes, pos)) {
      text.append(bytes.substr(start, pos - start));
    } else {
      text.append("\xEF\xBF\xBD");
      pos = start + 1;
    }
  }
  return text;
}

}  // namespace talvane
