// Writing whole small files: all the bytes or an error, and replacing a file so that readers see
// the old text or the new, never a mix.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "core/base/error.h"

namespace talvane {

// Writes every byte to an open file, going on after interruptions.
Status write_all(int file, std::string_view bytes);

// Writes `text` to a hidden temporary file beside `file`, with `mode` as its permission bits,
// flushes it to disk and renames it over `file`. `before_rename`, when given, runs once the new
// text is safely on disk and can still stop the replacement. Fails with the system's reason (or
// `before_rename`'s error) and leaves no temporary file behind.
Status replace_file(const std::filesystem::path& file, std::string_view text,
                    std::filesystem::perms mode,
                    const std::function<Status()>& before_rename = nullptr);

}  // namespace talvane
