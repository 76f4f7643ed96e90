#include "core/local_server/bundled_server.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <system_error>

#include "core/base/text.h"
#include "platform/paths.h"

namespace talvane {
namespace {

constexpr std::string_view kLoopbackPrefix = "http://127.0.0.1:";
constexpr const char* kServerProgram = "talvane-server";

bool is_program(const std::filesystem::path& file) {
  std::error_code error;
  return std::filesystem::is_regular_file(file, error);
}

}  // namespace

std::optional<std::uint16_t> bundled_port(const Config& config,
                                          const std::optional<std::string>& stored_token) {
  if (!stored_token || stored_token->empty() || config.api_token != *stored_token)
    return std::nullopt;
  const std::string_view url = config.server_url;
  if (!url.starts_with(kLoopbackPrefix))
    return std::nullopt;
  const std::string_view digits = url.substr(kLoopbackPrefix.size());
  std::uint16_t port = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (error != std::errc() || end != digits.data() + digits.size() || port == 0 ||
      digits.front() == '0')
    return std::nullopt;
  return port;
}

std::string bundled_server_url(std::uint16_t port) {
  return std::string(kLoopbackPrefix) + std::to_string(port);
}

std::filesystem::path server_token_file() {
  return config_file_path().parent_path() / "server-token";
}

std::filesystem::path server_log_file() {
  return log_file_path().parent_path() / "talvane-server.log";
}

std::optional<std::string> read_stored_token(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in)
    return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  const std::string whole = text.str();
  const std::string_view token = trim_unicode(whole);
  if (token.empty())
    return std::nullopt;
  return std::string(token);
}

std::optional<std::filesystem::path> find_server_program(
    const std::filesystem::path& executable, const std::filesystem::path& install_bin_dir) {
  const std::filesystem::path folder = executable.parent_path();
  for (const std::filesystem::path& candidate :
       {folder / kServerProgram, folder.parent_path() / "server" / kServerProgram,
        install_bin_dir / kServerProgram}) {
    if (is_program(candidate))
      return candidate;
  }
  return std::nullopt;
}

std::optional<BundledServer> configured_bundled_server(
    const std::optional<std::filesystem::path>& program) {
  if (!program)
    return std::nullopt;
  const std::filesystem::path token_file = server_token_file();
  const auto port = bundled_port(load_or_default(), read_stored_token(token_file));
  if (!port)
    return std::nullopt;
  return BundledServer{*program, *port, token_file, server_log_file()};
}

}  // namespace talvane
