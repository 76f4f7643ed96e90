// The SHA-256 digest of a file, for checking a downloaded image against the feed.
#pragma once

#include <filesystem>
#include <string>

#include "core/base/error.h"

namespace talvane {

// 64 lowercase hexadecimal digits. Fails with "read <path>" before the system's reason.
Result<std::string> sha256_file(const std::filesystem::path& path);

}  // namespace talvane
