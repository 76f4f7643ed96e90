#include "core/update/sh_quote.h"

namespace talvane {

std::string sh_quote(std::string_view text) {
  std::string quoted = "'";
  for (const char byte : text) {
    if (byte == '\'')
      quoted += "'\\''";
    else
      quoted += byte;
  }
  quoted += '\'';
  return quoted;
}

}  // namespace talvane
