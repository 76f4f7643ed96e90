// The paste keystroke in a Wayland session, typed by `wtype` through the compositor's
// virtual-keyboard protocol (zwp_virtual_keyboard_v1). A program rather than our own client of
// the protocol: wtype builds and uploads the keymap the protocol asks for, and no package ships
// the protocol's XML to build against.
#pragma once

#include <memory>

#include "core/proc/program_runner.h"
#include "platform/key_events.h"
#include "platform/linux/workspace_wayland.h"

namespace talvane {

class WtypeKeyEvents final : public KeyEvents {
 public:
  // Both must outlive this.
  WtypeKeyEvents(ProgramRunner& programs, WaylandWorkspace& workspace)
      : programs_(programs), workspace_(workspace) {}
  // Any thread. The whole chord goes out with the paste key's press, in one wtype run; the
  // modifiers' own events only say that they are part of it.
  std::unique_ptr<KeyEventSource> create_source() override;
  // wtype sends the "v" keysym with a keymap of its own, whatever the user's layout.
  std::uint16_t paste_key_code() override;

 private:
  ProgramRunner& programs_;
  WaylandWorkspace& workspace_;
};

}  // namespace talvane
