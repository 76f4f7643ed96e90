// The process-wide logger: one spdlog logger per log target, all writing to one sink.
#pragma once

#include <memory>
#include <string_view>

#include <spdlog/common.h>
#include <spdlog/logger.h>

namespace talvane {

// Log targets, named after the module that writes them.
inline constexpr std::string_view kLogApp = "talvane_helper";
inline constexpr std::string_view kLogAudio = "talvane_helper::audio";
inline constexpr std::string_view kLogSound = "talvane_helper::sound";
inline constexpr std::string_view kLogShell = "talvane_helper::macos";
inline constexpr std::string_view kLogPaste = "talvane_helper::macos::paste";
inline constexpr std::string_view kLogPerms = "talvane_helper::macos::perms";
inline constexpr std::string_view kLogPrefs = "talvane_helper::macos::prefs";
inline constexpr std::string_view kLogLogin = "talvane_helper::macos::login";
inline constexpr std::string_view kLogUpdate = "talvane_helper::macos::update";

// The level filter ("debug", or "info,talvane_helper::audio=debug") and the colour style
// ("auto", "always" or "never").
inline constexpr const char* kLogFilterVariable = "TALVANE_LOG";
inline constexpr const char* kLogStyleVariable = "TALVANE_LOG_STYLE";

// The logger of a target; made on first use with the installed sink. Loggers live until the
// process ends, past static destruction, because detached threads (the worker, a click, a
// flash) may still write while the process exits.
spdlog::logger* logger(std::string_view target);

// Sends every target, present and future, to `sink`; levels come from `filter` (the filter
// syntax above, matched by target prefix) on top of `default_level`.
void install_log_sink(spdlog::sink_ptr sink, spdlog::level::level_enum default_level,
                      std::string_view filter);

// The start-up steps: open the log file for appending (owner-only, in an owner-only folder,
// bounded in size) and log into it, or fall back to standard error (errors only unless the
// filter variable says otherwise). Never fails.
void init_logging();

}  // namespace talvane
