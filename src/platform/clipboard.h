#pragma once

#include <optional>
#include <string>

#include "core/base/error.h"

namespace talvane {

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Any thread. Replaces the general clipboard's contents with plain text. Fails with the
  // outer message "clipboard" when it cannot be opened, "set clipboard" when it cannot be written.
  virtual Status set_text(const std::string& text) = 0;
  // Main thread. The general clipboard's plain text; none when it holds no text or cannot be
  // read.
  virtual std::optional<std::string> text() = 0;
};

}  // namespace talvane
