#pragma once

#include <string>

#include "core/base/guarded.h"

namespace talvane {

// The microphone to record from; empty means the system's default input device.
inline Guarded<std::string> MIC_NAME;

}  // namespace talvane
