/*
 * Makes bytes of unknown encoding fit to show, either as plain UTF-8 or as a shortened, escaped
 * message. The two shortening functions first find a cut that splits no character, then escape
 * what lies before it. Every loop steps over a failed decode by one byte, so bad input cannot
 * stall it.
 */
#include "core/net/lossy_text.h"

#include <fmt/format.h>

#include "core/base/text.h"

namespace talvane {
namespace {

// The end of the longest run of whole UTF-8 sequences (or single invalid bytes) from the
// start that fits in `limit` bytes.
std::size_t scalar_boundary(std::string_view bytes, std::size_t limit) {
  std::size_t end = 0;
  while (end < bytes.size()) {
    std::size_t next = end;
    if (!decode_utf8(bytes, next))
      next = end + 1;
    // With limit 2, "aé" stops at 1, because "é" would end at byte 3.
    if (next > limit)
      break;
    end = next;
  }
  return end;
}

}  // namespace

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

std::string quoted_prefix(std::string_view bytes, std::size_t limit) {
  const std::size_t end = scalar_boundary(bytes, limit);
  std::string shown = escaped_quoted(utf8_lossy(bytes.substr(0, end)));
  if (end < bytes.size())
    shown += fmt::format(" (cut after {} bytes)", end);
  return shown;
}

std::string one_line(std::string_view text, std::size_t limit) {
  const std::size_t end = scalar_boundary(text, limit);
  std::string line;
  std::size_t pos = 0;
  while (pos < end) {
    const std::size_t start = pos;
    const auto c = decode_utf8(text, pos);
    if (!c)
      pos = start + 1;
    const std::string_view piece = text.substr(start, pos - start);
    // U+0080 to U+009F are valid UTF-8, so only this code point test catches them.
    if (!c || *c < 0x20 || (*c >= 0x7F && *c <= 0x9F)) {
      // The quoted form's escapes, without its quotes.
      const std::string quoted = escaped_quoted(piece);
      line.append(quoted, 1, quoted.size() - 2);
    } else {
      line.append(piece);
    }
  }
  // The limit counts input bytes; escapes and this mark come on top.
  if (end < text.size())
    line += "…";
  return line;
}

}  // namespace talvane
