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

}  // namespace talvane
