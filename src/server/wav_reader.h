// Reading the uploaded recording: a RIFF/WAVE file of 16 kHz mono 16-bit PCM, nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/base/error.h"

namespace talvane::server {

inline constexpr std::uint32_t kSampleRate = 16000;
inline constexpr std::size_t kBytesPerSecond = kSampleRate * 2;

// The samples of the data chunk. Every failure reads "could not decode audio: <why>", the words
// by which the helper labels it "Bad audio". Chunks other than "fmt " and "data" are skipped.
Result<std::vector<std::int16_t>> decode_wav_16k_mono(std::string_view file);

}  // namespace talvane::server
