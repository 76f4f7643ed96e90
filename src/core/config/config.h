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

  friend bool operator==(const Config&, const Config&) = default;
};

std::string_view default_hotkey();
std::string_view default_cleanup_engine();
Config default_config();

// Both the server URL and the token hold something other than white space.
bool is_configured(const Config& config);

// Any engine text to "local" or "gemini".
std::string_view normalize_cleanup_engine(std::string_view text);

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

// The eight-line TOML text that save writes.
Result<std::string> serialize_config(const Config& config);

}  // namespace talvane
