// Reading what the code under test wrote.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace talvane::testing {

// The file's whole content, byte for byte; empty when it cannot be read.
std::string read_file(const std::filesystem::path& file);

// A text's lines, without their line feeds.
std::vector<std::string> lines_of(const std::string& text);

}  // namespace talvane::testing
