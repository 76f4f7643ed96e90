// The access token that every upload must present as a bearer credential.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace talvane::server {

// 32 random bytes as 64 hexadecimal digits.
Result<std::string> random_token();

// The token in `path`, trimmed. A missing file is made first, readable by its owner only, with
// a random token; it appears whole or not at all. An empty file is an error.
Result<std::string> load_or_create_token_file(const std::filesystem::path& path);

// Checks "Authorization" header values against the token. Only digests are compared, in
// constant time, so neither the token's bytes nor its length show in the time taken.
class TokenCheck {
 public:
  explicit TokenCheck(std::string_view token);
  // "Bearer <token>", the scheme in any letter case.
  bool accepts(std::string_view authorization) const;

 private:
  std::array<std::uint8_t, 32> digest_{};
};

}  // namespace talvane::server
