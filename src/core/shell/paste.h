// Delivery of a transcript into the application that was in front when the hotkey went down.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/base/error.h"
#include "core/base/guarded.h"
#include "core/shell/desktop.h"
#include "core/shell/release_budget.h"
#include "platform/script_runner.h"
#include "platform/workspace.h"

namespace talvane {

// The application that receives the next paste; 0 and empty until one is remembered. Both
// keep their values across recordings.
inline std::atomic<std::int32_t> TARGET_PID{0};
inline Guarded<std::string> TARGET_NAME;

// Main thread, when a recording is about to begin: remembers the front application, unless it
// is this program itself (then the previous target stays).
void remember_frontmost(Workspace& workspace);

// Worker thread, after the overlay has been hidden and before paste_text: waits, at most
// kBeforeDelivery, until the focus is no longer with this program (the target's or another
// application's). Normally it was never here, and this returns at once.
void wait_for_focus_to_leave(const Desktop& desktop);

// Whether the paste may go out with `focus` where it is once the wait for the target is over.
// Not when another application is known to hold the focus: the text or keys would land there.
// With no target (pid 0) the paste goes where the focus is, and a focus that cannot be told
// does not stop it.
bool paste_may_go_out(std::int32_t target_pid, Focus focus);

// Worker thread only (it waits on the main thread). Leaves the text on the clipboard, then,
// when the Accessibility API answers, brings the target back and pastes: through Ghostty's
// own scripting, a "System Events" keystroke, or synthesised Cmd+V key events. True when
// pasted, false when only copied: the API is disabled, the target has gone (the keys would
// land in whatever is in front now), another application holds the focus after the wait for
// the target, the clipboard did not come to hold the text, or the paste keys could not be sent.
// Its pauses for the clipboard and for the activation end as soon as the clipboard holds the
// text and the target is in front; a target already in front is not waited for. With a budget,
// adds the time of its steps there and sets the total at the last paste key.
Result<bool> paste_text(const Desktop& desktop, const std::string& text,
                        ReleaseBudget* budget = nullptr);

// Main thread. Brings the running application with that pid to the front; false when no
// running application has that pid.
bool activate_pid(Workspace& workspace, std::int32_t pid);

// Main thread. Runs an AppleScript; true when it ran without error.
bool run_applescript(ScriptRunner& scripts, const std::string& source);

}  // namespace talvane
