// 16-bit mono PCM at 16 kHz in a WAV file held in memory.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace talvane {

inline constexpr std::size_t kWavHeaderSize = 44;
// The most samples whose byte count still fits the 32-bit RIFF size field.
inline constexpr std::size_t kWavMaxSamples = (0xFFFFFFFFull - 36) / 2;

// Clamped to −1…1, scaled by 32767, rounded half away from zero; NaN becomes 0.
std::int16_t to_pcm16(float sample);

// The 44-byte header and the samples as 16-bit PCM, in one buffer. At most kWavMaxSamples.
std::vector<std::uint8_t> encode_wav_16k(std::span<const float> samples);

// The RIFF and data sizes of a WAV file whose length is not known while it is sent.
inline constexpr std::uint32_t kWavUnknownSize = 0xFFFFFFFF;

// The header of a streamed WAV file: as encode_wav_16k's, with both sizes kWavUnknownSize.
std::array<std::uint8_t, kWavHeaderSize> wav_stream_header();

// Writes the samples as 16-bit little-endian PCM, 2 bytes each, from `out` on.
void write_pcm16(std::span<const float> samples, std::uint8_t* out);

}  // namespace talvane
