/*
 * Turns a later start's request into a recall command, passes commands from any thread to one
 * installed handler, and carries them out by sending the worker its own command. Only the carrying
 * out looks at the hold flag.
 */
#include "core/dictation/recall_commands.h"

#include <atomic>
#include <utility>

#include "core/base/guarded.h"
#include "core/dictation/hold_state.h"
#include "core/log/log.h"
#include "core/shell/paste.h"

namespace talvane {
namespace {

Guarded<std::function<void(RecallCommand)>> g_handler;

}  // namespace

std::optional<RecallCommand> recall_command_of(InstanceRequest request) {
  switch (request) {
    case InstanceRequest::Retry:
      return RecallCommand::RetryLastRecording;
    case InstanceRequest::PasteLast:
      return RecallCommand::PasteLastText;
    case InstanceRequest::ShowSettings:
    case InstanceRequest::Start:
    case InstanceRequest::Stop:
    case InstanceRequest::Toggle:
    case InstanceRequest::Cancel:
      return std::nullopt;
  }
  return std::nullopt;
}

void apply_recall_command(RecallCommand command, const CmdSender& sender, Workspace& workspace) {
  // Deleting pastes nothing, so it needs no target application and goes through even during a
  // hold.
  if (command == RecallCommand::DeleteSavedRecordings) {
    sender.send(Cmd::DeleteKept);
    return;
  }
  if (KEY_HELD.load(std::memory_order_acquire)) {
    logger(kLogShell)->info("retry or paste-again during a hold; ignored");
    return;
  }
  remember_frontmost(workspace);
  sender.send(command == RecallCommand::RetryLastRecording ? Cmd::Retry : Cmd::PasteLast);
}

void post_recall_command(RecallCommand command) {
  // The test and the call use the same local copy, so a handler replaced in between cannot turn
  // the call into one on an empty function.
  const auto handler = g_handler.get();
  if (!handler) {
    logger(kLogShell)->info("retry or paste-again before start-up finished; ignored");
    return;
  }
  handler(command);
}

void set_recall_command_handler(std::function<void(RecallCommand)> handler) {
  g_handler.set(std::move(handler));
}

}  // namespace talvane
