// Writing a whole small file so that readers see the old text or the new, never a mix.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/base/error.h"

namespace talvane {

// Writes `text` to a temporary file beside `file`, with `mode` as its permission bits, and
// renames it over `file`. Fails with the system's reason and leaves no temporary file behind.
Status replace_file(const std::filesystem::path& file, std::string_view text,
                    std::filesystem::perms mode);

}  // namespace talvane
