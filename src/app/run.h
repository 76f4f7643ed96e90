#pragma once

namespace talvane {

// The application's start-up and event loop.
void run();

}  // namespace talvane
