// The first configuration of a utility that comes with its own server, and the welcome form
// that follows it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/base/error.h"
#include "core/config/config.h"

namespace talvane {

// The port the first configuration gives the bundled server.
inline constexpr std::uint16_t kBundledServerPort = 8800;

// Left beside the configuration by whatever wrote the first one (the run command, or
// write_bundled_configuration): the next start opens the welcome form with what it holds.
std::filesystem::path welcome_marker_file();

// Whether the marker was there. It is removed, so the welcome form opens once.
bool take_welcome_marker();

// The configuration that sends dictation to the bundled server with `token`, the default key,
// and the local clean-up (capitals, full stops, spoken punctuation).
Config bundled_configuration(std::uint16_t port, const std::string& token);

// For a start with no configuration file: the stored server token (a fresh random one, readable
// by its owner only, when none is stored), a configuration naming the bundled server with it,
// and the welcome marker.
Status write_bundled_configuration(std::uint16_t port);

}  // namespace talvane
