// How the utility ends on Linux: by Quit, or by SIGTERM or SIGINT (a desktop session sends
// SIGTERM at logout). Either way the clipboard manager gets the clipboard first.
#pragma once

namespace talvane {

// Main thread. Hands the clipboard over (bounded in time), then ends Qt's event loop with
// `status`. Calls made while the clipboard is being handed over change nothing.
void end_event_loop(int status);

// Main thread, once, with a QApplication. From now on SIGTERM and SIGINT end the event loop
// through end_event_loop, with the status 128 + the signal's number.
void end_event_loop_on_stop_signals();

}  // namespace talvane
