// The paste sequence for a way into Wayland windows that sends a whole chord at once (wtype, the
// RemoteDesktop portal): delivery's Command and V events become one send of the focused window's
// chord at V's press.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/key_events.h"
#include "platform/linux/terminal_classes.h"
#include "platform/linux/workspace_wayland.h"

namespace talvane {

// The macOS key code of V, the paste chord's key: these ways type the "v" keysym whatever the
// user's layout.
inline constexpr std::uint16_t kChordPasteKeyCode = 9;

// The focused window's chord (Ctrl+V, or a terminal's own) when sway names the window, else
// Ctrl+V.
PasteChord focused_paste_chord(WaylandWorkspace& workspace);

// Posting V's press runs `send_chord`, whose result it returns; the modifiers' own events and
// V's release only say that they are part of it.
std::unique_ptr<KeyEventSource> make_chord_key_source(std::function<bool()> send_chord);

}  // namespace talvane
