// The X clipboard, owned and served by this process through Qt.
#pragma once

#include <string>

#include "platform/clipboard.h"
#include "platform/main_queue.h"

namespace talvane {

// Sets both CLIPBOARD (Ctrl+V) and PRIMARY (middle click, Shift+Insert). The text is served for
// as long as the utility runs and nobody else takes the selection.
class QtClipboard final : public Clipboard {
 public:
  explicit QtClipboard(MainQueue& main_queue) : main_queue_(main_queue) {}
  // Any thread: QClipboard lives on the main thread, so other threads wait for it there.
  Status set_text(const std::string& text) override;
  // Any thread: whether the X server names us the owner of CLIPBOARD and of PRIMARY (which
  // xterm pastes). Qt takes both within set_text, so right after it this is true unless the
  // server refused them. Always false on Wayland, where this serves only without wl-clipboard:
  // nothing there can tell whether the compositor took the selection (mutter ignores it from a
  // program without the focus), so no paste goes out over it.
  bool holds_last_text() override;
  // CLIPBOARD only: what Ctrl+V would paste, whoever serves it.
  std::optional<std::string> text() override;

 private:
  MainQueue& main_queue_;
};

}  // namespace talvane
