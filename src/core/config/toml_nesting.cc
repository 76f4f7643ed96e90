#include "core/config/toml_nesting.h"

#include <algorithm>
#include <vector>

namespace talvane {
namespace {

// The index just past a string that opens at `pos` with `quote`: one-line strings end at
// their quote or at the line end, multi-line ones (three quotes) at three quotes plus up to
// two more quotes that belong to the content. Only basic strings (") have escapes.
std::size_t skip_string(std::string_view text, std::size_t pos, char quote) {
  const bool escapes = quote == '"';
  const bool multi_line =
      text.size() - pos >= 3 && text[pos + 1] == quote && text[pos + 2] == quote;
  std::size_t i = pos + (multi_line ? 3 : 1);
  while (i < text.size()) {
    const char c = text[i];
    if (escapes && c == '\\') {
      i += 2;
      continue;
    }
    if (!multi_line && c == '\n')
      return i;
    if (c == quote) {
      if (!multi_line)
        return i + 1;
      if (text.size() - i >= 3 && text[i + 1] == quote && text[i + 2] == quote) {
        i += 3;
        for (int extra = 0; extra < 2 && i < text.size() && text[i] == quote; ++extra)
          ++i;
        return i;
      }
    }
    ++i;
  }
  return text.size();
}

}  // namespace

std::size_t toml_nesting_bound(std::string_view text) {
  std::vector<std::size_t> opened;  // the levels each open bracket added
  std::size_t base = 0;             // levels of the brackets still open
  std::size_t dots = 0;             // dots since the last comma, line end or bracket
  std::size_t deepest = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    switch (c) {
      case '"':
      case '\'':
        i = skip_string(text, i, c);
        continue;
      case '#':
        i = std::min(text.find('\n', i), text.size());
        continue;
      case '.':
        ++dots;
        break;
      case '[':
      case '{':
        opened.push_back(dots + 1);
        base += dots + 1;
        dots = 0;
        break;
      case ']':
      case '}':
        if (!opened.empty()) {
          base -= opened.back();
          opened.pop_back();
        }
        dots = 0;
        break;
      case ',':
      case '\n':
        dots = 0;
        break;
      default:
        break;
    }
    deepest = std::max(deepest, base + dots);
    ++i;
  }
  return deepest;
}

}  // namespace talvane
