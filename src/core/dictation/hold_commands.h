// Hold-to-talk driven from outside the keyboard monitor: a desktop's own key bindings running
// `talvane-helper --start` and the like, or a desktop shortcut service reporting press and
// release. Each command acts exactly as the hotkey would.
#pragma once

#include <functional>
#include <optional>

#include "core/dictation/cmd_channel.h"
#include "core/instance/instance_request.h"
#include "platform/workspace.h"

namespace talvane {

enum class HoldCommand {
  Start,   // the hotkey goes down; ignored while a hold is in progress
  Stop,    // the hotkey comes up; ignored when no hold is in progress
  Toggle,  // Start without a hold in progress, else Stop
  Cancel,  // the recording in progress is discarded and the hold ends
};

// The hold-to-talk command a later start asks for; none for the settings window, a retry or
// a paste-again.
std::optional<HoldCommand> hold_command_of(InstanceRequest request);

// Main thread. Carries out `command` against the hold flags, as handle_event does for keys.
void apply_hold_command(HoldCommand command, const CmdSender& sender, Workspace& workspace);

// Any thread. Hands `command` to the handler installed below, which must return at once; until
// start-up installs one the command is logged and dropped.
void post_hold_command(HoldCommand command);
void set_hold_command_handler(std::function<void(HoldCommand)> handler);

}  // namespace talvane
