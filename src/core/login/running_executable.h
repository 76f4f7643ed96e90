// Where the running program's executable file is.
#pragma once

#include <filesystem>
#include <optional>

namespace talvane {

// The absolute path the operating system reports for this process's executable, when it can.
std::optional<std::filesystem::path> running_executable();

}  // namespace talvane
