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
  // Any thread. Whether a paste now would take the text last given to set_text: this program
  // holds the clipboard with it (on X11, owns the CLIPBOARD selection). False once another
  // application has taken the clipboard. Where the write is synchronous (a pasteboard) this is
  // true as soon as set_text has returned. Delivery asks it every few milliseconds after
  // set_text, for a bounded time, so it only looks.
  virtual bool holds_last_text() = 0;
  // Main thread. The general clipboard's plain text; none when it holds no text or cannot be
  // read.
  virtual std::optional<std::string> text() = 0;
};

}  // namespace talvane
