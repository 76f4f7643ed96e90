// Reading the uploaded recording: a RIFF/WAVE file of 16 kHz mono 16-bit PCM, nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"

namespace talvane::server {

inline constexpr std::uint32_t kSampleRate = 16000;
inline constexpr std::size_t kBytesPerSecond = kSampleRate * 2;

struct WavFormat {
  std::uint16_t encoding;
  std::uint16_t channels;
  std::uint32_t rate;
  std::uint16_t bits;
};

// "could not decode audio: <why>".
Error bad_audio(std::string why);
// Integer PCM, mono, 16 kHz, 16 bits; else why not.
Status check_wav_format(const WavFormat& format);
// The format in a "fmt " chunk's first 16 bytes.
WavFormat wav_format_at(std::string_view chunk);

std::uint32_t u32_le(std::string_view bytes, std::size_t at);

// The samples of the data chunk. Every failure reads "could not decode audio: <why>", the words
// by which the helper labels it "Bad audio". Chunks other than "fmt " and "data" are skipped.
Result<std::vector<std::int16_t>> decode_wav_16k_mono(std::string_view file);

}  // namespace talvane::server
