// The paste keystroke in a Wayland session without a virtual keyboard: the focused window's chord
// as keysyms through the RemoteDesktop portal's keyboard.
#pragma once

#include <memory>
#include <vector>

#include "platform/key_events.h"
#include "platform/linux/kwin_active_window.h"
#include "platform/linux/remote_desktop_portal.h"
#include "platform/linux/terminal_classes.h"
#include "platform/linux/workspace_wayland.h"

namespace talvane {

// The chord's presses and releases: modifiers down, the key down and up, modifiers up.
std::vector<KeysymEvent> chord_keysyms(PasteChord chord);

class RemoteDesktopKeyEvents final : public KeyEvents {
 public:
  // `workspace` must outlive this. `kwin`, where there is one, names the focused window when the
  // workspace cannot.
  RemoteDesktopKeyEvents(std::unique_ptr<RemoteDesktopPortal> portal, WaylandWorkspace& workspace,
                         std::unique_ptr<KWinActiveWindow> kwin = nullptr)
      : portal_(std::move(portal)), workspace_(workspace), kwin_(std::move(kwin)) {}
  // Any thread. The whole chord goes out with the paste key's press.
  std::unique_ptr<KeyEventSource> create_source() override;
  // The portal takes the "v" keysym, whatever the user's layout.
  std::uint16_t paste_key_code() override;

 private:
  std::unique_ptr<RemoteDesktopPortal> portal_;
  WaylandWorkspace& workspace_;
  std::unique_ptr<KWinActiveWindow> kwin_;
};

}  // namespace talvane
