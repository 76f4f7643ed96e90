#include "core/update/code_signature.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "core/base/text.h"
#include "core/login/launchd_login_item.h"
#include "core/net/lossy_text.h"

namespace talvane {
namespace {

using namespace std::chrono_literals;

constexpr auto kCodesignLimit = 120s;

std::string trimmed_output(const ProgramOutcome& outcome) {
  std::string text = utf8_lossy(outcome.standard_error);
  if (is_blank(text))
    text = utf8_lossy(outcome.standard_output);
  return std::string(trim_unicode(text));
}

}  // namespace

std::optional<std::string> team_identifier_in(std::string_view output) {
  constexpr std::string_view kKey = "TeamIdentifier=";
  std::size_t start = 0;
  while (start <= output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string_view::npos)
      end = output.size();
    const std::string_view line = trim_unicode(output.substr(start, end - start));
    if (line.starts_with(kKey)) {
      const std::string_view value = trim_unicode(line.substr(kKey.size()));
      if (value.empty() || value == "not set")
        return std::nullopt;
      return std::string(value);
    }
    start = end + 1;
  }
  return std::nullopt;
}

Result<std::string> team_identifier(ProgramRunner& programs, const std::filesystem::path& bundle) {
  auto outcome = programs.run({"codesign", {"-dv", bundle.string()}, kCodesignLimit});
  if (!outcome)
    return std::move(outcome).error().context("codesign");
  if (!outcome->succeeded())
    return Error(trimmed_output(*outcome)).context("not signed");
  // codesign describes a bundle on its standard error.
  auto team = team_identifier_in(outcome->standard_error + "\n" + outcome->standard_output);
  if (!team)
    return Error("signed without a Team Identifier");
  return std::move(*team);
}

Result<std::string> team_requirement(std::string_view team) {
  const bool plain = !team.empty() && std::all_of(team.begin(), team.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
  if (!plain)
    return Error(fmt::format("unexpected Team Identifier {}", escaped_quoted(team)));
  // Apple's markers of a Developer ID chain (the intermediate CA's, then the application
  // certificate's), so that another kind of certificate of the same team, a development one
  // say, does not pass; and this application's identifier, so that another of the team's
  // applications cannot stand in for it.
  return fmt::format(R"(identifier "{}" and anchor apple generic and )"
                     R"(certificate 1[field.1.2.840.113635.100.6.2.6] exists and )"
                     R"(certificate leaf[field.1.2.840.113635.100.6.1.13] exists and )"
                     R"(certificate leaf[subject.OU] = "{}")",
                     kAgentLabel, team);
}

Status verify_signature(ProgramRunner& programs, const std::filesystem::path& bundle,
                        std::string_view team) {
  auto requirement = team_requirement(team);
  if (!requirement)
    return std::move(requirement).error();
  // "=" marks the requirement as text rather than the path of a compiled one.
  auto outcome =
      programs.run({"codesign",
                    {"--verify", "--deep", "--strict", "-R", "=" + *requirement, bundle.string()},
                    kCodesignLimit});
  if (!outcome)
    return std::move(outcome).error().context("codesign");
  if (!outcome->succeeded())
    return Error(trimmed_output(*outcome)).context("signature not valid");
  return {};
}

std::optional<std::filesystem::path> bundle_of(const std::filesystem::path& executable) {
  for (std::filesystem::path folder = executable.parent_path(); folder.has_relative_path();
       folder = folder.parent_path()) {
    if (folder.extension() == ".app")
      return folder;
  }
  return std::nullopt;
}

}  // namespace talvane
