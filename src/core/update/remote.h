// The update feed: its record, the version triple and the comparison with this build.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace talvane {

struct Remote {
  std::string version;                // the newest published version, as the feed writes it
  std::optional<std::string> dmg;     // the image's file name in the downloads folder
  std::optional<std::string> sha256;  // the image's digest in hexadecimal, either case

  friend bool operator==(const Remote&, const Remote&) = default;
};

// One JSON object with a string "version" and optional string-or-null "dmg" and "sha256";
// other keys are ignored. Anything else, a key given twice at any depth included, fails with
// the parser's message.
Result<Remote> parse_remote(std::string_view json);

struct VersionTriple {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;

  friend auto operator<=>(const VersionTriple&, const VersionTriple&) = default;
};

// The first three runs of ASCII digits, missing ones 0; a run too large for 64 bits counts
// as 0. Never fails: "v1.2" is (1, 2, 0), "1.2.3-beta.4" is (1, 2, 3), "" is (0, 0, 0).
VersionTriple parse_ver(std::string_view text);

// Whether the feed's version is strictly greater than ours: never a downgrade.
bool is_newer(std::string_view feed_version, std::string_view app_version);

}  // namespace talvane
