// The level filter of the log filter variable: "warn", or "warn,talvane_helper::macos=debug".
// A target's level comes from the longest target prefix the filter names, so a filter for a
// module also covers the modules beneath it.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <spdlog/common.h>

namespace talvane {

struct LogFilter {
  spdlog::level::level_enum default_level = spdlog::level::info;
  // Target prefixes and their levels, in the order written.
  std::vector<std::pair<std::string, spdlog::level::level_enum>> prefixes;
};

// Comma-separated items, each a level (the default for every target) or "prefix=level".
// Level names are those of spdlog in any case ("warn" and "err" too); an item whose level is
// not one of them is ignored, so a typing mistake never silences the log.
LogFilter parse_log_filter(std::string_view text, spdlog::level::level_enum default_level);

// The level of the longest prefix of `target` that the filter names (the later one of two
// alike), or the default level.
spdlog::level::level_enum level_for(const LogFilter& filter, std::string_view target);

}  // namespace talvane
