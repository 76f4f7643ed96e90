#include "core/local_server/first_configuration.h"

#include <openssl/rand.h>

#include <array>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "core/base/replace_file.h"
#include "core/local_server/bundled_server.h"
#include "platform/paths.h"

namespace talvane {
namespace {

constexpr auto kOwnerOnly =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

Result<std::string> stored_or_new_token() {
  const std::filesystem::path file = server_token_file();
  if (auto stored = read_stored_token(file))
    return *stored;
  std::array<unsigned char, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
    return Error("no random bytes for a token");
  std::string token;
  for (const unsigned char byte : bytes)
    token += fmt::format("{:02x}", byte);
  if (Status written = replace_file(file, token + "\n", kOwnerOnly); !written)
    return std::move(written).error().context("write " + file.string());
  return token;
}

}  // namespace

std::filesystem::path welcome_marker_file() {
  return config_file_path().parent_path() / "show-welcome";
}

bool take_welcome_marker() {
  std::error_code error;
  return std::filesystem::remove(welcome_marker_file(), error);
}

Config bundled_configuration(std::uint16_t port, const std::string& token) {
  Config config;
  config.server_url = bundled_server_url(port);
  config.api_token = token;
  config.cleanup = true;
  config.cleanup_engine = "local";
  return config;
}

Status write_bundled_configuration(std::uint16_t port) {
  std::error_code error;
  const std::filesystem::path folder = config_file_path().parent_path();
  std::filesystem::create_directories(folder, error);
  if (error)
    return Error::from_error_code(error).context("create " + folder.string());
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
  auto token = stored_or_new_token();
  if (!token)
    return std::move(token).error().context("server token");
  if (Status saved = save(bundled_configuration(port, *token)); !saved)
    return saved;
  if (Status marked = replace_file(welcome_marker_file(), "", kOwnerOnly); !marked)
    return std::move(marked).error().context("write " + welcome_marker_file().string());
  return {};
}

}  // namespace talvane
