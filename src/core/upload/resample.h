// Linear resampling of a recording to the 16 kHz the server expects.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace talvane {

inline constexpr std::uint32_t kUploadRate = 16000;

// n × 16000 / rate output samples (at least one), by linear interpolation in single
// precision. `input` must not be empty; a rate of 0 counts as 1.
std::vector<float> resample_to_16k(std::span<const float> input, std::uint32_t rate);

}  // namespace talvane
