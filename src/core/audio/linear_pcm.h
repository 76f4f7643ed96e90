// Core Audio's description of linear PCM, reduced to plain numbers, and the choice of the
// format in which a stream hands its samples over. Kept free of Apple's headers so that the
// choice is tested everywhere.
#pragma once

#include <cstdint>
#include <optional>

#include "core/base/error.h"
#include "platform/audio_host.h"

namespace talvane {

// The fields of an AudioStreamBasicDescription, with Apple's meanings.
struct LinearPcmDescription {
  double sample_rate = 0;
  std::uint32_t format_id = 0;
  std::uint32_t format_flags = 0;
  std::uint32_t bytes_per_packet = 0;
  std::uint32_t frames_per_packet = 0;
  std::uint32_t bytes_per_frame = 0;
  std::uint32_t channels_per_frame = 0;
  std::uint32_t bits_per_channel = 0;

  friend bool operator==(const LinearPcmDescription&, const LinearPcmDescription&) = default;
};

// kAudioFormatLinearPCM, the four characters 'lpcm'.
inline constexpr std::uint32_t kLinearPcmFormatId = 0x6C70636D;
// The kAudioFormatFlag… bits that matter here.
inline constexpr std::uint32_t kPcmFlagIsFloat = 1U << 0;
inline constexpr std::uint32_t kPcmFlagIsBigEndian = 1U << 1;
inline constexpr std::uint32_t kPcmFlagIsSignedInteger = 1U << 2;
inline constexpr std::uint32_t kPcmFlagIsPacked = 1U << 3;
inline constexpr std::uint32_t kPcmFlagIsNonInterleaved = 1U << 5;

// The sample format of a little-endian linear PCM description whose samples fill their bits
// exactly (8, 16, 32 or 64 bits per sample); none for anything else, e.g. 24-bit samples.
std::optional<SampleFormat> exact_sample_format(const LinearPcmDescription& device);

// What a device's stream is reported as and opened with. Its own sample format when it has one
// of ours, so that capture treats it by its real type; otherwise 32-bit float, which Core Audio
// converts any device format to. The rate is rounded to whole hertz; a device without a
// channel or a positive rate has no usable configuration.
Result<StreamConfig> stream_config_for(const LinearPcmDescription& device, std::uint32_t channels);

// The packed, interleaved, native-endian description of `config`, as the stream is asked to
// deliver or accept samples.
LinearPcmDescription interleaved_description(const StreamConfig& config);

// Bytes of one sample of `format`.
std::uint32_t sample_bytes(SampleFormat format);

}  // namespace talvane
