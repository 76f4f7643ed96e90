// Quoting for a POSIX shell.
#pragma once

#include <string>
#include <string_view>

namespace talvane {

// The bytes between single quotes, each single quote written as '\''. Every other byte
// (spaces, $, line feeds, bytes that are not UTF-8) passes unchanged; "" becomes ''.
std::string sh_quote(std::string_view text);

}  // namespace talvane
