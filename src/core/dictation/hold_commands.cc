#include "core/dictation/hold_commands.h"

#include <atomic>
#include <utility>

#include "core/base/guarded.h"
#include "core/dictation/hold_state.h"
#include "core/dictation/hold_to_talk.h"
#include "core/log/log.h"

namespace talvane {
namespace {

Guarded<std::function<void(HoldCommand)>> g_handler;

}  // namespace

std::optional<HoldCommand> hold_command_of(InstanceRequest request) {
  switch (request) {
    case InstanceRequest::ShowSettings:
    case InstanceRequest::Retry:
    case InstanceRequest::PasteLast:
      return std::nullopt;
    case InstanceRequest::Start:
      return HoldCommand::Start;
    case InstanceRequest::Stop:
      return HoldCommand::Stop;
    case InstanceRequest::Toggle:
      return HoldCommand::Toggle;
    case InstanceRequest::Cancel:
      return HoldCommand::Cancel;
  }
  return std::nullopt;
}

void apply_hold_command(HoldCommand command, const CmdSender& sender, Workspace& workspace) {
  const bool held = KEY_HELD.load(std::memory_order_acquire);
  if (command == HoldCommand::Toggle)
    command = held ? HoldCommand::Stop : HoldCommand::Start;
  switch (command) {
    case HoldCommand::Start:
      // A second press without a release (a binding that repeats) keeps the hold going.
      if (!held)
        begin_hold(sender, workspace);
      return;
    case HoldCommand::Stop:
      if (held)
        end_hold(sender);
      return;
    case HoldCommand::Cancel:
      // Unlike a key typed during a hold, no release may follow (a toggle binding has none):
      // the hold ends here, and a later Stop finds none to end.
      if (KEY_HELD.exchange(false, std::memory_order_acq_rel)) {
        logger(kLogShell)->info("cancel; by command");
        if (!HOLD_CANCELLED.exchange(false, std::memory_order_acq_rel))
          sender.send(Cmd::Cancel);
      }
      return;
    case HoldCommand::Toggle:
      return;
  }
}

void post_hold_command(HoldCommand command) {
  const auto handler = g_handler.get();
  if (!handler) {
    logger(kLogShell)->info("hold-to-talk command before start-up finished; ignored");
    return;
  }
  handler(command);
}

void set_hold_command_handler(std::function<void(HoldCommand)> handler) {
  g_handler.set(std::move(handler));
}

}  // namespace talvane
