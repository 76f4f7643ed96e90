// Getting back what the last dictations left: the newest kept recording transcribed again,
// the last transcript pasted again, and the kept recordings deleted. From the status menu, or
// from a later start (`talvane-helper --retry`, `--paste-last`) for a desktop's key bindings.
#pragma once

#include <functional>
#include <optional>

#include "core/dictation/cmd_channel.h"
#include "core/instance/instance_request.h"
#include "platform/workspace.h"

namespace talvane {

enum class RecallCommand {
  RetryLastRecording,
  PasteLastText,
  DeleteSavedRecordings,
};

// The command a later start asks for; none for the settings window and the hold commands.
std::optional<RecallCommand> recall_command_of(InstanceRequest request);

// Main thread. A retry or a paste-again goes into the application in front now, which is
// remembered before the worker is asked; during a hold both are ignored (the hold's own
// delivery comes next, into the application it remembered).
void apply_recall_command(RecallCommand command, const CmdSender& sender, Workspace& workspace);

// Any thread. Hands `command` to the handler installed below, which must return at once; until
// start-up installs one the command is logged and dropped.
void post_recall_command(RecallCommand command);
void set_recall_command_handler(std::function<void(RecallCommand)> handler);

}  // namespace talvane
