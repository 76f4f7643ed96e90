// Bytes from the network as UTF-8 text.
#pragma once

#include <string>
#include <string_view>

namespace talvane {

// Valid UTF-8 passes unchanged; each byte that starts no valid sequence becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace talvane
