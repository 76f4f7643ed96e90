// The clipboard of a Wayland session, through wl-copy and wl-paste. They use the data-control
// protocol, which works while none of our windows has the keyboard focus; a Wayland client's
// own clipboard only takes a selection while it has the focus, which a hold-to-talk utility
// never has.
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
  // Any thread: whether a paste now gives the text last set.
  bool holds_last_text() override;
  std::optional<std::string> text() override;

 private:
  ProgramRunner& programs_;
  std::mutex mutex_;
  std::optional<std::string> last_;
};

}  // namespace talvane
