#pragma once

#include <filesystem>
#include <optional>

namespace talvane {

// The user's home directory: $HOME when set and not empty, else the password database.
std::optional<std::filesystem::path> home_dir();

}  // namespace talvane
