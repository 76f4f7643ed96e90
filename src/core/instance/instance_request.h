// What a later start asks of the running instance: its settings window, one of the
// hold-to-talk commands that a desktop's own key bindings send, or a retry or paste-again.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "core/base/error.h"

namespace talvane {

enum class InstanceRequest {
  ShowSettings,  // a plain second start
  Start,         // as the hotkey going down
  Stop,          // as the hotkey coming up
  Toggle,        // Start when no hold is in progress, else Stop
  Cancel,        // as an ordinary key typed during the hold
  Retry,         // transcribe the newest kept recording and paste it
  PasteLast,     // paste the last transcript again
};

// The request's line on the instance socket.
std::string_view request_line(InstanceRequest request);
// None for a line that names no request.
std::optional<InstanceRequest> parse_request_line(std::string_view line);

// The request the command line makes: ShowSettings without arguments, else exactly one of
// --start, --stop, --toggle, --cancel, --retry or --paste-last. Fails with a usage text for
// anything else.
Result<InstanceRequest> parse_command_line(std::span<const std::string_view> arguments);

// True for the command line `--help` alone, which prints helper_help() and ends: a user's
// question and the source of the manual page, so it needs no desktop.
bool asks_for_help(std::span<const std::string_view> arguments);
// The usage, what a start without options does and what each option does.
std::string_view helper_help();

}  // namespace talvane
