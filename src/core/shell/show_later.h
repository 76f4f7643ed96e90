// Opening the settings window from inside event handling.
#pragma once

#include <functional>

namespace talvane {

// Queues the settings window's opening on the main thread (in its welcome form when
// `first_run`) and returns at once.
void show_later(bool first_run);

// Until the app installs its opener here the settings window cannot open yet: show_later keeps
// the request, and the opener, once installed, gets it (the latest one only, however many came
// in). The opener must itself return at once (queue the work, don't do it).
void set_show_later(std::function<void(bool first_run)> opener);

}  // namespace talvane
