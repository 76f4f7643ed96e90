// Audio devices and streams on macOS through Core Audio: devices are audio objects, keyed by
// their object ids; streams are audio units on the device (AUHAL).
#pragma once

#include <memory>

#include "platform/audio_host.h"

namespace talvane {

std::unique_ptr<AudioHost> make_core_audio_host();

}  // namespace talvane
