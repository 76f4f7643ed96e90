#include "platform/linux/clipboard_wl_copy.h"

#include <chrono>

#include "core/log/log.h"

namespace talvane {
namespace {

constexpr std::chrono::milliseconds kLimit{3000};

}  // namespace

Status WlCopyClipboard::set_text(const std::string& text) {
  const auto copied =
      programs_.run({"wl-copy", {"--type", "text/plain;charset=utf-8"}, kLimit, text});
  if (!copied)
    return copied.error().context("clipboard");
  if (!copied->succeeded()) {
    return Error("wl-copy failed: " + copied->standard_error).context("set clipboard");
  }
  std::lock_guard lock(mutex_);
  last_ = text;
  return {};
}

bool WlCopyClipboard::holds_last_text() {
  std::optional<std::string> last;
  {
    std::lock_guard lock(mutex_);
    last = last_;
  }
  if (!last)
    return false;
  const auto pasted = programs_.run({"wl-paste", {"--no-newline"}, kLimit, {}});
  if (!pasted) {
    logger(kLogPaste)->debug("wl-paste: {}", pasted.error().to_string());
    return false;
  }
  if (!pasted->succeeded()) {
    logger(kLogPaste)->debug("wl-paste failed: {}", pasted->standard_error);
    return false;
  }
  if (pasted->standard_output != *last) {
    logger(kLogPaste)->debug("the clipboard holds other text ({} bytes)",
                             pasted->standard_output.size());
    return false;
  }
  return true;
}

std::optional<std::string> WlCopyClipboard::text() {
  const auto pasted = programs_.run({"wl-paste", {"--no-newline"}, kLimit, {}});
  if (!pasted || !pasted->succeeded())
    return std::nullopt;
  return pasted->standard_output;
}

}  // namespace talvane
