// The server's command line.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/error.h"
#include "server/http_server.h"

namespace talvane::server {

// Holds the token itself, in place of the token file; kept out of the command line, where
// every user of the machine could read it.
inline constexpr const char* kTokenVariable = "TALVANE_SERVER_TOKEN";

struct ServerOptions {
  ServerSettings server;
  std::filesystem::path token_file;
  std::filesystem::path model_dir;
  std::size_t recognizers = 2;
  // The log goes to this file, bounded in size, instead of standard error.
  std::optional<std::filesystem::path> log_file;
  // Stop when standard input ends: the program that started the server holds the other end,
  // so the server never outlives it, however it ends.
  bool until_stdin_closes = false;
  bool help = false;
};

// The token file when none is given: beside the helper's configuration.
std::filesystem::path default_token_file();

// The arguments after the program's name.
Result<ServerOptions> parse_server_options(const std::vector<std::string>& args);

extern const char* const kServerUsage;

}  // namespace talvane::server
