#include "core/config/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <sstream>

#include <toml++/toml.h>

#include "core/base/replace_file.h"
#include "core/base/text.h"
#include "core/build_settings.h"
#include "core/config/toml_nesting.h"
#include "core/hotkey/hotkey.h"
#include "core/log/log.h"
#include "platform/paths.h"

namespace talvane {
namespace {

// A real configuration is a few hundred bytes; anything this large is not one.
constexpr off_t kMaxConfigBytes = 1 << 20;

// A flat file of eight keys nests not at all; deeper text is refused before the TOML reader
// recurses into it, so that loading stays safe on a thread with a small stack.
constexpr std::size_t kMaxConfigNesting = 32;

// Reads a regular file whole. FIFOs, devices and oversized files count as unreadable,
// so that a stray path can never block or exhaust the caller.
std::optional<std::string> read_small_regular_file(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0)
    return std::nullopt;
  struct stat info {};
  std::optional<std::string> content;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kMaxConfigBytes) {
    std::string text;
    std::array<char, 4096> chunk{};
    for (;;) {
      const ssize_t got = ::read(fd, chunk.data(), chunk.size());
      if (got < 0 && errno == EINTR)
        continue;
      if (got < 0)
        break;
      if (got == 0) {
        content = std::move(text);
        break;
      }
      text.append(chunk.data(), static_cast<std::size_t>(got));
      if (text.size() > static_cast<std::size_t>(kMaxConfigBytes))
        break;
    }
  }
  ::close(fd);
  return content;
}

template <class T>
bool take(const toml::table& table, std::string_view key, T& field) {
  const toml::node* node = table.get(key);
  if (node == nullptr)
    return true;
  const auto value = node->value_exact<T>();
  if (!value)
    return false;
  field = *value;
  return true;
}

std::optional<Config> parse_config(std::string_view text) {
  if (toml_nesting_bound(text) > kMaxConfigNesting)
    return std::nullopt;
  toml::table table;
  try {
    table = toml::parse(text);
  } catch (const toml::parse_error&) {
    return std::nullopt;
  }
  if (!table.contains("server_url") || !table.contains("api_token"))
    return std::nullopt;
  Config config = default_config();
  const bool typed =
      take(table, "server_url", config.server_url) && take(table, "api_token", config.api_token) &&
      take(table, "hotkey", config.hotkey) && take(table, "cleanup", config.cleanup) &&
      take(table, "cleanup_engine", config.cleanup_engine) &&
      take(table, "microphone", config.microphone) &&
      take(table, "launch_at_login", config.launch_at_login) &&
      take(table, "click_sound", config.click_sound) &&
      take(table, "server_api", config.server_api) && take(table, "model", config.model);
  if (!typed)
    return std::nullopt;
  return config;
}

std::string toml_string(std::string_view value) {
  std::ostringstream out;
  out << toml::toml_formatter(toml::value<std::string>(std::string(value)),
                              toml::format_flags::allow_unicode_strings);
  return out.str();
}

// Where the text is written: the target of a symbolic link, so that a linked dotfile stays
// linked. A dangling link is created at its target.
std::filesystem::path write_target(const std::filesystem::path& file) {
  std::error_code error;
  std::filesystem::path target = file;
  for (int hops = 0; hops < 40 && std::filesystem::is_symlink(target, error); ++hops) {
    const auto next = std::filesystem::read_symlink(target, error);
    if (error)
      break;
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  return target;
}

// Moves a regular file at `target` that does not load as a configuration to a name beside it,
// owner-only, replacing an older one there: it may hold the only copy of the user's server
// and token, and the write that follows would otherwise destroy it.
Status keep_aside_if_unloadable(const std::filesystem::path& target) {
  struct stat info {};
  if (::stat(target.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    return {};
  if (const auto text = read_small_regular_file(target); text && config_from_text(*text).loaded)
    return {};
  const std::filesystem::path aside = target.string() + ".unreadable";
  if (::rename(target.c_str(), aside.c_str()) != 0)
    return Error::from_errno(errno).context("keep " + target.string() + " as " + aside.string());
  (void)::chmod(aside.c_str(), 0600);
  logger(kLogApp)->warn("configuration {} did not load; kept it as {} before replacing it",
                        escaped_quoted(target.string()), escaped_quoted(aside.string()));
  return {};
}

Status write_atomically(const std::filesystem::path& file, std::string_view text) {
  const auto target = write_target(file);
  if (target != file && target.has_parent_path()) {
    // A linked file whose folder is gone (a dotfiles checkout not yet made) gets it back.
    std::error_code error;
    std::filesystem::create_directories(target.parent_path(), error);
    if (error)
      return Error::from_error_code(error);
  }
  // The configuration holds the token: owner-only.
  return replace_file(target, text,
                      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                      [&target] { return keep_aside_if_unloadable(target); });
}

bool is_legacy_server_url(std::string_view url) {
  for (const auto legacy : kLegacyServerUrls) {
    if (url == legacy)
      return true;
  }
  return false;
}

}  // namespace

std::string_view default_hotkey() {
  return "right_control";
}
std::string_view default_cleanup_engine() {
  return "local";
}
std::string_view default_model() {
  return "whisper-1";
}

Config default_config() {
  Config config;
  config.server_url = std::string(kDefaultServerUrl);
  return config;
}

bool is_configured(const Config& config) {
  return !is_blank(config.server_url) && !is_blank(config.api_token);
}

std::string_view normalize_cleanup_engine(std::string_view text) {
  const std::string folded = fold_ascii_lower(trim_unicode(text));
  if (folded == "cloud" || folded == "gemini" || folded == "google")
    return "gemini";
  return "local";
}

std::string_view normalize_server_api(std::string_view text) {
  return fold_ascii_lower(trim_unicode(text)) == "openai" ? "openai" : "talvane";
}

bool speaks_openai(const Config& config) {
  return normalize_server_api(config.server_api) == "openai";
}

std::filesystem::path config_path() {
  return config_file_path();
}

LoadedConfig config_from_text(std::string_view text) {
  if (!is_valid_utf8(text))
    return {default_config(), false, false};
  auto parsed = parse_config(text);
  if (!parsed)
    return {default_config(), false, false};
  Config config = std::move(*parsed);

  // Until stable: "https://h/ /" loses its slash, then its blank, then its last slash.
  std::string url = config.server_url;
  std::size_t before = 0;
  do {
    before = url.size();
    url = std::string(trim_unicode(url));
    while (!url.empty() && url.back() == '/')
      url.pop_back();
  } while (url.size() != before);
  if (is_legacy_server_url(url))
    url.replace(0, 4, "https");
  const bool rewrite = url != config.server_url;
  config.server_url = url.empty() ? std::string(kDefaultServerUrl) : std::move(url);

  if (!parse_hotkey(config.hotkey).ok())
    config.hotkey = std::string(default_hotkey());
  config.cleanup_engine = std::string(normalize_cleanup_engine(config.cleanup_engine));
  config.server_api = std::string(normalize_server_api(config.server_api));
  config.model = std::string(trim_unicode(config.model));
  if (config.model.empty())
    config.model = std::string(default_model());
  return {std::move(config), true, rewrite};
}

Config load_or_default() {
  const auto text = read_small_regular_file(config_path());
  if (!text)
    return default_config();
  auto loaded = config_from_text(*text);
  if (loaded.rewrite)
    (void)save(loaded.config);
  return std::move(loaded.config);
}

Result<std::string> serialize_config(const Config& config) {
  try {
    std::string text;
    const auto line = [&text](std::string_view key, std::string value) {
      text.append(key).append(" = ").append(value).append("\n");
    };
    const auto boolean = [](bool value) { return std::string(value ? "true" : "false"); };
    line("server_url", toml_string(config.server_url));
    line("api_token", toml_string(config.api_token));
    line("hotkey", toml_string(config.hotkey));
    line("cleanup", boolean(config.cleanup));
    line("cleanup_engine", toml_string(config.cleanup_engine));
    line("microphone", toml_string(config.microphone));
    line("launch_at_login", boolean(config.launch_at_login));
    line("click_sound", boolean(config.click_sound));
    if (config.server_api != Config{}.server_api)
      line("server_api", toml_string(config.server_api));
    if (config.model != default_model())
      line("model", toml_string(config.model));
    return text;
  } catch (const std::exception& error) {
    return Error(error.what()).context("serialize config");
  }
}

Status save(const Config& config) {
  const auto file = config_path();
  if (file.has_parent_path()) {
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    if (error)
      return Error::from_error_code(error);
  }
  auto text = serialize_config(config);
  if (!text)
    return std::move(text).error();
  return write_atomically(file, *text).context("write " + file.string());
}

}  // namespace talvane
