// Keeping the clipboard's text after this program ends: X has no clipboard of its own, the
// owner of the CLIPBOARD selection serves it, so before ending the owner lets the desktop's
// clipboard manager take a copy (the ICCCM SAVE_TARGETS request).
#pragma once

#include <chrono>

namespace talvane {

// How long ending waits for the manager, as Qt waits when its application object goes.
inline constexpr std::chrono::milliseconds kClipboardHandover{3000};

// Main thread, with Qt's event loop free to run (it answers the manager's requests meanwhile).
// When this program owns CLIPBOARD and a clipboard manager runs, asks the manager to take the
// contents and waits until it reports back or kClipboardHandover has passed. True when the
// manager took them.
bool hand_over_clipboard();

}  // namespace talvane
