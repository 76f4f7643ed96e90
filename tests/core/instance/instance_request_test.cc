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

TEST(InstanceRequestTest, OnlyHelpAloneAsksForTheHelpWhichExplainsEveryOption) {
  struct Case {
    std::vector<std::string_view> arguments;
    bool help;
  };
  const Case cases[] = {
      {{"--help"}, true},
      {{}, false},
      {{"-h"}, false},
      {{"--HELP"}, false},
      {{"help"}, false},
      {{"--help", "--start"}, false},
      {{"--start", "--help"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.empty() ? "(none)" : std::string(c.arguments.front()));
    EXPECT_EQ(asks_for_help(c.arguments), c.help);
  }
  // --help with more is a usage error like any other line of two options.
  const std::vector<std::string_view> help_and_more{"--help", "--start"};
  EXPECT_FALSE(parse_command_line(help_and_more).ok());

  // The manual page is made from this text: it opens with the usage that errors print and
  // names every option that the command line takes.
  const std::string help(helper_help());
  const std::string usage_error =
      parse_command_line(std::vector<std::string_view>{""}).error().to_string();
  const std::string usage = usage_error.substr(usage_error.find("usage: ") + 7);
  EXPECT_EQ(help.substr(0, usage.size() + 8), "Usage: " + usage + "\n");
  for (const std::string_view option :
       {"--start", "--stop", "--toggle", "--cancel", "--retry", "--paste-last", "--help"}) {
    EXPECT_NE(help.find("\n  " + std::string(option) + " "), std::string::npos) << option;
    if (option != "--help") {
      const std::vector<std::string_view> alone{option};
      EXPECT_TRUE(parse_command_line(alone).ok()) << option;
    }
  }
  EXPECT_EQ(help.back(), '\n');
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
