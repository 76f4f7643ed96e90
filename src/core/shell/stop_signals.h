// SIGTERM and SIGINT as a request to quit, so that the utility ends the way Quit ends it (its
// server child stopped) when a session, a service manager or a terminal ends it.
#pragma once

#include <functional>

namespace talvane {

// Once. `quit` runs on a thread of its own at the first such signal; a second signal while it
// runs ends the process at once.
void on_stop_signal(std::function<void()> quit);

}  // namespace talvane
