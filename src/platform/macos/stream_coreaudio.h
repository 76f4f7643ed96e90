// Recording and playback streams as Core Audio's device audio unit (AUHAL) runs them.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/audio_host.h"

namespace talvane {

// `device` is the Core Audio object id. The stream's samples are the packed, interleaved form
// of `config`, which the unit converts from or to the device's own format; the rate is the
// device's, since the unit does not resample input.
Result<std::unique_ptr<AudioStream>> open_core_audio_input(std::uint32_t device,
                                                           const StreamConfig& config,
                                                           InputDataCallback on_data,
                                                           StreamErrorCallback on_error);
Result<std::unique_ptr<AudioStream>> open_core_audio_output(std::uint32_t device,
                                                            const StreamConfig& config,
                                                            OutputDataCallback on_data,
                                                            StreamErrorCallback on_error);

}  // namespace talvane
