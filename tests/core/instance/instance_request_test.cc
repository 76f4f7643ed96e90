// The command line and the socket's lines of the requests a later start makes.
#include "core/instance/instance_request.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace talvane {
namespace {

TEST(InstanceRequestTest, TheCommandLineNamesOneRequestOrFailsWithTheUsage) {
  struct Case {
    std::vector<std::string_view> arguments;
    std::optional<InstanceRequest> request;  // none: a usage error
    std::string error;
  };
  const Case cases[] = {
      {{}, InstanceRequest::ShowSettings, ""},
      {{"--start"}, InstanceRequest::Start, ""},
      {{"--stop"}, InstanceRequest::Stop, ""},
      {{"--toggle"}, InstanceRequest::Toggle, ""},
      {{"--cancel"}, InstanceRequest::Cancel, ""},
      {{"--retry"}, InstanceRequest::Retry, ""},
      {{"--paste-last"}, InstanceRequest::PasteLast, ""},
      {{"--paste_last"}, std::nullopt, "unknown option --paste_last"},
      // The socket's words are not options, and no option asks for the settings window.
      {{"start"}, std::nullopt, "unknown option start"},
      {{"--show-settings"}, std::nullopt, "unknown option --show-settings"},
      {{"--START"}, std::nullopt, "unknown option --START"},
      {{""}, std::nullopt, "unknown option "},
      {{"--start", "--stop"}, std::nullopt, "one option at most"},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_command_line(c.arguments);
    SCOPED_TRACE(c.arguments.empty() ? "(none)" : std::string(c.arguments.front()));
    if (c.request) {
      ASSERT_TRUE(parsed.ok()) << parsed.error().to_string();
      EXPECT_EQ(*parsed, *c.request);
    } else {
      ASSERT_FALSE(parsed.ok());
      EXPECT_EQ(parsed.error().to_string(),
                c.error +
                    ": usage: talvane-helper [--start | --stop | --toggle | --cancel | "
                    "--retry | --paste-last]");
    }
  }
}

TEST(InstanceRequestTest, EveryRequestHasItsOwnLineAndOnlyExactLinesAreRequests) {
  const InstanceRequest all[] = {InstanceRequest::ShowSettings, InstanceRequest::Start,
                                 InstanceRequest::Stop,         InstanceRequest::Toggle,
                                 InstanceRequest::Cancel,       InstanceRequest::Retry,
                                 InstanceRequest::PasteLast};
  std::vector<std::string_view> lines;
  for (const InstanceRequest request : all) {
    const std::string_view line = request_line(request);
    EXPECT_EQ(parse_request_line(line), request) << line;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 0) << line;
    lines.push_back(line);
  }
  // A plain second start keeps the line that older instances understand.
  EXPECT_EQ(request_line(InstanceRequest::ShowSettings), "show-settings");
  for (const std::string_view other : {"", "Start", "start ", "--start", "quit", "toggle\r"})
    EXPECT_EQ(parse_request_line(other), std::nullopt) << other;
}

}  // namespace
}  // namespace talvane
