// The configuration record and its file. Every user loads it afresh; nothing caches it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace talvane {

struct Config {
  std::string server_url;
  std::string api_token;
  std::string hotkey{"right_control"};
  bool cleanup = false;
  std::string cleanup_engine{"local"};
  std::string microphone;
  bool launch_at_login = false;
  bool click_sound = false;
  // Which upload the server takes: "talvane" (its own, with clean-up and streaming) or
  // "openai" (POST /v1/audio/transcriptions, as Whisper-class servers answer it).
  std::string server_api{"talvane"};
  // The model an "openai" server is asked for; talvane servers ignore it.
  std::string model{"whisper-1"};

  friend bool operator==(const Config&, const Config&) = default;
};

std::string_view default_hotkey();
std::string_view default_cleanup_engine();
std::string_view default_model();
Config default_config();

// Both the server URL and the token hold something other than white space.
bool is_configured(const Config& config);

// Any engine text to "local" or "gemini".
std::string_view normalize_cleanup_engine(std::string_view text);

// Any server kind to "talvane" or "openai": only "openai" (any case, trimmed) names the other.
std::string_view normalize_server_api(std::string_view text);
bool speaks_openai(const Config& config);

std::filesystem::path config_path();

// What the text of a configuration file loads as: the record it holds (`loaded`) or the
// default one, and whether the file needs rewriting.
struct LoadedConfig {
  Config config;
  bool loaded = false;
  bool rewrite = false;
};
LoadedConfig config_from_text(std::string_view text);

// Reads the file and repairs a few values; never fails, reports nothing, and rewrites the
// file only when the stored server URL needed cleaning.
Config load_or_default();

// Writes the whole record atomically, owner-only. A file there that does not load is first
// kept aside as "<file>.unreadable" (the newest one), with a warning in the log.
Status save(const Config& config);

// The TOML text that save writes: eight lines, and the server kind and model only when they
// differ from the defaults, so that a file written before they existed stays as it was.
Result<std::string> serialize_config(const Config& config);

}  // namespace talvane
