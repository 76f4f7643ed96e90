// The server's JSON answer to an upload.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace talvane {

struct TalvaneResponse {
  std::string raw;
  std::string text;
  bool cleaned = false;
  std::uint64_t stt_ms = 0;
  std::uint64_t cleanup_ms = 0;
  std::optional<std::string> cleanup_error;
  std::optional<std::string> cleanup_engine;

  friend bool operator==(const TalvaneResponse&, const TalvaneResponse&) = default;
};

// Required keys with their exact JSON types; the two optional strings may be null or
// absent; other keys are ignored. The error is the JSON reader's, without context.
Result<TalvaneResponse> parse_talvane_response(std::string_view body);

}  // namespace talvane
