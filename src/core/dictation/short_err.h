#pragma once

#include <string_view>

#include "core/base/error.h"

namespace talvane {

// The short overlay label for a failed transcription: "No speech", "Bad audio", "No server",
// "Clipboard" or "Failed", decided by plain substrings of the lowered message chain.
std::string_view short_err(const Error& error);

}  // namespace talvane
