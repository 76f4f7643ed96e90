// The updater's cache folder and the files it makes there, safe from other users: the folder
// is the user's own with mode 0700, and each file is created anew, never through a link.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/base/error.h"
#include "core/proc/unique_fd.h"

namespace talvane {

// home/Library/Caches/com.tevrin.talvane; none without a home folder.
std::optional<std::filesystem::path> cache_dir();

// Creates `preferred` (with its parents) as a folder of this user with mode 0700, checked with
// lstat. When it cannot be made so (absent, a link, another user's), a fresh private folder
// from mkdtemp in the system's temporary folder stands in.
Result<std::filesystem::path> prepare_cache_dir(
    const std::optional<std::filesystem::path>& preferred);

// Removes whatever `path` names (a link itself, not its target), then creates it anew as a
// regular file with O_EXCL | O_NOFOLLOW and `mode`, open for writing.
Result<UniqueFd> create_private_file(const std::filesystem::path& path, unsigned mode);

}  // namespace talvane
