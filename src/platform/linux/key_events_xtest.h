// The paste keystroke through XTest: macOS Command+V becomes the focused window's paste chord
// (Ctrl+V, or a terminal's Ctrl+Shift+V or Shift+Insert), with the key that types "v" in the
// active layout, or a spare keycode lent to "v" for good when the layout has none.
#pragma once

#include <memory>

#include "platform/key_events.h"
#include "platform/linux/x11_window.h"

namespace talvane {

class XTestKeyEvents final : public KeyEvents {
 public:
  // One source at a time, on any thread, which may hand it and its events to another thread.
  // The sources share one X connection, opened (and its XTest checked) at the first paste:
  // opening one costs about as much as the rest of the paste keys' setup. Each source reads the
  // keyboard map and looks at the focused window once, when it is made.
  std::unique_ptr<KeyEventSource> create_source() override;
  // The V position: each source finds the active layout's own "v" key itself.
  std::uint16_t paste_key_code() override;

 private:
  // The shared connection, opened on first use; null when it cannot be (tried again next time).
  _XDisplay* connection();

  DisplayHandle display_;
};

}  // namespace talvane
