// The one way the application ends once it runs: the log flushed, then the process gone
// without static destruction, because the detached worker may be in the middle of a recording
// or an upload, still using the process-wide values that destruction would remove.
#pragma once

namespace talvane {

[[noreturn]] void end_process(int status);

}  // namespace talvane
