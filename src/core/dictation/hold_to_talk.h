// The hold-to-talk decision: turns the keyboard's events into Start, Stop and Cancel commands.
#pragma once

#include "core/dictation/cmd_channel.h"
#include "platform/key_monitor.h"
#include "platform/workspace.h"

namespace talvane {

// Main thread. Decides on one key-down or flags-changed event against HOTKEY and the hold
// flags: the hotkey going down starts a recording, going up stops it, and an ordinary key
// typed during the hold cancels it. A press that cannot record is answered once and then
// ignored until the release: it opens the welcome form when the utility is not configured,
// and shows "Busy" (logging that the recording was not taken) while the worker is still
// transcribing or delivering.
void handle_event(const KeyboardEvent& event, const CmdSender& sender, Workspace& workspace);

// Main thread. The hotkey going down, whatever reported it: unless the press is declined (the
// welcome form or "Busy", as above), remembers the front application as the target and sends
// Start. False when declined.
bool begin_hold(const CmdSender& sender, Workspace& workspace);

// Main thread, while a hold is in progress: the hotkey coming up. Sends Stop, or nothing when
// the hold was cancelled.
void end_hold(const CmdSender& sender);

// Main thread, once at start-up: routes every event of `monitor` to handle_event with its own
// copy of `sender`. `workspace` must live as long as the monitor.
void install_hotkey(KeyMonitor& monitor, CmdSender sender, Workspace& workspace);

// Main thread, when the hotkey changes: a hold in progress under the old key ends at once
// (Cancel through CMD_TX), and its later release sends nothing.
void end_hold_for_new_hotkey();

}  // namespace talvane
