// Which failed transcriptions keep their recording for a retry: those where the words may
// still come through once the server is back, not those a retry would fail the same way.
#pragma once

#include "core/base/error.h"

namespace talvane {

// True for a server that did not answer (unreachable, timed out, connection lost), answered
// 5xx, 408 or 429, or sent an answer that could not be read. False for "no speech", for the
// server's other refusals (4xx: the same upload would be refused again) and for failures on
// this side before any upload.
bool keeps_recording(const Error& error);

}  // namespace talvane
