// How the utility ends on Linux: by Quit, which SIGTERM and SIGINT also ask for (a desktop
// session sends SIGTERM at logout). Either way the clipboard manager gets the clipboard first.
#pragma once

namespace talvane {

// Main thread. Hands the clipboard over (bounded in time), then ends Qt's event loop with
// `status`. Calls made while the clipboard is being handed over change nothing.
void end_event_loop(int status);

}  // namespace talvane
