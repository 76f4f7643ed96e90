#pragma once

namespace talvane {

// Names the calling thread for debuggers and crash reports (at most 15 bytes on Linux).
void name_current_thread(const char* name);

}  // namespace talvane
