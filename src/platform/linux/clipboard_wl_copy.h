// The clipboard of a Wayland session, through wl-copy and wl-paste. A Wayland client's own
// clipboard only takes a selection while it has the keyboard focus, which a hold-to-talk utility
// never has. They use the data-control protocol where the compositor offers it; where it does not
// (mutter), each maps a window of its own that takes the focus for the moment it needs and gives
// it back to the window that had it (on mutter 43 about 10 ms for wl-copy, 20 for wl-paste).
#pragma once

#include <mutex>
#include <string>

#include "core/proc/program_runner.h"
#include "platform/clipboard.h"

namespace talvane {

class WlCopyClipboard final : public Clipboard {
 public:
  explicit WlCopyClipboard(ProgramRunner& programs) : programs_(programs) {}
  // Any thread. wl-copy stays in the background and serves the text until another client takes
  // the clipboard; its text comes on standard input, never in its arguments.
  Status set_text(const std::string& text) override;
  // Any thread: whether a paste now gives the text last set, read back through the compositor
  // as the target's paste will read it.
  bool holds_last_text() override;
  std::optional<std::string> text() override;

 private:
  ProgramRunner& programs_;
  std::mutex mutex_;
  std::optional<std::string> last_;
};

}  // namespace talvane
