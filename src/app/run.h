#pragma once

namespace talvane {

// The application's start-up and event loop. Returns the process's exit code only when the
// desktop cannot be reached; when the loop ends (Quit) it ends the process itself with the
// loop's status.
int run();

}  // namespace talvane
