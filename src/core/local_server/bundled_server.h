// The transcription server that comes with the utility (talvane-server): when the configuration
// names it, and where its program and files are.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/config/config.h"

namespace talvane {

// What the utility starts: the loopback port, the file holding the token both sides use, and
// the file the server's own log goes to.
struct BundledServer {
  std::filesystem::path program;
  std::uint16_t port = 0;
  std::filesystem::path token_file;
  std::filesystem::path log_file;

  friend bool operator==(const BundledServer&, const BundledServer&) = default;
};

// The port the configuration sends to the bundled server: its address is exactly
// http://127.0.0.1:PORT and its token is the one stored in the server's token file. None for
// any other server, and when no token is stored.
std::optional<std::uint16_t> bundled_port(const Config& config,
                                          const std::optional<std::string>& stored_token);

// The address the first configuration gives the bundled server.
std::string bundled_server_url(std::uint16_t port);

// Beside the configuration, where talvane-server looks for it by default.
std::filesystem::path server_token_file();
// Beside the utility's own log.
std::filesystem::path server_log_file();

// The stored token, trimmed; none when the file is missing, unreadable or blank.
std::optional<std::string> read_stored_token(const std::filesystem::path& file);

// talvane-server beside the utility's executable (an installation), in the build tree's server
// folder (a build), or in the install prefix's programs, the first that exists.
std::optional<std::filesystem::path> find_server_program(
    const std::filesystem::path& executable, const std::filesystem::path& install_bin_dir);

// The bundled server the configuration file names right now, if `program` exists.
std::optional<BundledServer> configured_bundled_server(
    const std::optional<std::filesystem::path>& program);

}  // namespace talvane
