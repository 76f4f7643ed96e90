// Who signed an application bundle, through codesign: the check that a downloaded update
// comes from the same developer as the running application.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/proc/program_runner.h"

namespace talvane {

// The value of "TeamIdentifier=" in `codesign -dv` output; none when absent or "not set".
std::optional<std::string> team_identifier_in(std::string_view codesign_output);

// The bundle's Team Identifier. Fails when the bundle is unsigned or signed without a team.
Result<std::string> team_identifier(ProgramRunner& programs, const std::filesystem::path& bundle);

// The designated requirement an update must meet: this application's bundle identifier, signed
// with a Developer ID Application certificate (a chain that ends at Apple's CA and carries the
// Developer ID markers) with the team as the leaf's organisational unit. The team goes into the
// requirement's own language, so only a non-empty run of A-Z and 0-9 (the form Apple issues)
// is accepted.
Result<std::string> team_requirement(std::string_view team);

// `codesign --verify --deep --strict -R <team_requirement>`: every part of the bundle is
// signed, intact, and signed by `team` under Apple's CA.
Status verify_signature(ProgramRunner& programs, const std::filesystem::path& bundle,
                        std::string_view team);

// The ".app" folder the executable lies in, if any.
std::optional<std::filesystem::path> bundle_of(const std::filesystem::path& executable);

}  // namespace talvane
