#pragma once

namespace talvane {

// The application's start-up and event loop. Returns the process's exit code: only when the
// loop ends, or at once when the desktop cannot be reached.
int run();

}  // namespace talvane
