// Bytes from the network as UTF-8 text, and as messages and log lines may show them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace talvane {

// Valid UTF-8 passes unchanged; each byte that starts no valid sequence becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Text a peer chose, for an error message: at most the first `limit` bytes (cut between
// characters) as UTF-8 text in the quoted, escaped form, followed by " (cut after N bytes)"
// when `bytes` holds more. Always one line.
std::string quoted_prefix(std::string_view bytes, std::size_t limit);

// A library's own message that may echo what a peer sent: control characters and bytes that
// are not UTF-8 escaped as in the quoted form, no quotes added, cut to `limit` bytes with "…".
std::string one_line(std::string_view text, std::size_t limit);

}  // namespace talvane
