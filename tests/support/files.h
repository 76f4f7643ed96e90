// Reading what the code under test wrote.
#pragma once

#include <filesystem>
#include <string>

namespace talvane::testing {

// The file's whole content, byte for byte; empty when it cannot be read.
std::string read_file(const std::filesystem::path& file);

}  // namespace talvane::testing
