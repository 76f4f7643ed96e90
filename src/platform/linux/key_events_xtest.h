// The paste keystroke through XTest: macOS Command+V becomes the focused window's paste chord
// (Ctrl+V, or a terminal's Ctrl+Shift+V or Shift+Insert), with the key that types "v" in the
// active layout, or a spare keycode lent to "v" for good when the layout has none.
#pragma once

#include <memory>

#include "platform/key_events.h"

namespace talvane {

class XTestKeyEvents final : public KeyEvents {
 public:
  // Any thread; the source and its events are used on the thread that made the source. Each
  // source has its own X connection and looks at the focused window once, when it is made.
  std::unique_ptr<KeyEventSource> create_source() override;
  // The V position: each source finds the active layout's own "v" key itself.
  std::uint16_t paste_key_code() override;
};

}  // namespace talvane
