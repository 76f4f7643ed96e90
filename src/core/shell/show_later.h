// Opening the settings window from inside event handling.
#pragma once

#include <functional>

namespace talvane {

// Queues the settings window's opening on the main thread (in its welcome form when
// `first_run`) and returns at once.
void show_later(bool first_run);

// The settings window does not exist yet: until the app installs its opener here, show_later
// only logs. The opener must itself return at once (queue the work, don't do it).
void set_show_later(std::function<void(bool first_run)> opener);

}  // namespace talvane
