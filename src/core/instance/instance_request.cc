#include "core/instance/instance_request.h"

#include <array>
#include <string>
#include <utility>

namespace talvane {
namespace {

struct Naming {
  InstanceRequest request;
  std::string_view line;
  std::string_view option;  // empty: no option asks for it
};

constexpr std::array kNamings{
    Naming{InstanceRequest::ShowSettings, "show-settings", ""},
    Naming{InstanceRequest::Start, "start", "--start"},
    Naming{InstanceRequest::Stop, "stop", "--stop"},
    Naming{InstanceRequest::Toggle, "toggle", "--toggle"},
    Naming{InstanceRequest::Cancel, "cancel", "--cancel"},
    Naming{InstanceRequest::Retry, "retry", "--retry"},
    Naming{InstanceRequest::PasteLast, "paste-last", "--paste-last"},
};

constexpr std::string_view kUsage =
    "usage: talvane-helper [--start | --stop | --toggle | --cancel | --retry | --paste-last]";

// The first line is kUsage's, capitalised as help2man wants it: the manual page's sections are
// made from this text.
constexpr std::string_view kHelp =
    R"(Usage: talvane-helper [--start | --stop | --toggle | --cancel | --retry | --paste-last]

Hold-to-talk dictation: hold the hotkey, speak and let go; the recording is transcribed and
the text pasted into the application that was in front. Without an option it starts the
utility (a second start opens the settings window of the one running). With no configuration
yet it writes one for the bundled talvane-server, starts that server and opens the welcome
form.

Each option passes one command to the running utility and ends at once, with status 0, or 1
when no utility runs. Where no program hears the keys typed into other windows (a Wayland
session), they are how the hotkey reaches the utility: bind them in the desktop.

  --start       as the hotkey going down: start recording
  --stop        as the hotkey coming up: stop and transcribe
  --toggle      start when no recording is in progress, else stop
  --cancel      as a key typed during the hold: drop the recording
  --retry       transcribe again the newest recording kept after a failed transcription,
                and paste it into the application in front now
  --paste-last  paste the last transcript again into the application in front now
  --help        this text
)";

}  // namespace

std::string_view request_line(InstanceRequest request) {
  for (const Naming& naming : kNamings) {
    if (naming.request == request)
      return naming.line;
  }
  return {};
}

std::optional<InstanceRequest> parse_request_line(std::string_view line) {
  for (const Naming& naming : kNamings) {
    if (naming.line == line)
      return naming.request;
  }
  return std::nullopt;
}

Result<InstanceRequest> parse_command_line(std::span<const std::string_view> arguments) {
  if (arguments.empty())
    return InstanceRequest::ShowSettings;
  if (arguments.size() == 1) {
    for (const Naming& naming : kNamings) {
      if (!naming.option.empty() && naming.option == arguments.front())
        return naming.request;
    }
  }
  const std::string problem = arguments.size() == 1
                                  ? "unknown option " + std::string(arguments.front())
                                  : std::string("one option at most");
  return Error(std::string(kUsage)).context(problem);
}

bool asks_for_help(std::span<const std::string_view> arguments) {
  return arguments.size() == 1 && arguments.front() == "--help";
}

std::string_view helper_help() {
  return kHelp;
}

}  // namespace talvane
