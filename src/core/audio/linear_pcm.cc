#include "core/audio/linear_pcm.h"

#include <cmath>

#include <fmt/format.h>

namespace talvane {

std::optional<SampleFormat> exact_sample_format(const LinearPcmDescription& device) {
  if (device.format_id != kLinearPcmFormatId || (device.format_flags & kPcmFlagIsBigEndian) != 0)
    return std::nullopt;
  // Samples narrower than their container (24 bits in 32, aligned high or low) are not ours.
  const std::uint32_t container_bits =
      device.channels_per_frame == 0 || (device.format_flags & kPcmFlagIsNonInterleaved) != 0
          ? device.bytes_per_frame * 8
          : device.bytes_per_frame * 8 / device.channels_per_frame;
  if (device.bytes_per_frame != 0 && container_bits != device.bits_per_channel)
    return std::nullopt;
  const bool is_float = (device.format_flags & kPcmFlagIsFloat) != 0;
  const bool is_signed = (device.format_flags & kPcmFlagIsSignedInteger) != 0;
  switch (device.bits_per_channel) {
    case 8:
      return is_float ? std::nullopt
                      : std::optional(is_signed ? SampleFormat::I8 : SampleFormat::U8);
    case 16:
      return is_float ? std::nullopt
                      : std::optional(is_signed ? SampleFormat::I16 : SampleFormat::U16);
    case 32:
      if (is_float)
        return SampleFormat::F32;
      return is_signed ? SampleFormat::I32 : SampleFormat::U32;
    case 64:
      if (is_float)
        return SampleFormat::F64;
      return is_signed ? SampleFormat::I64 : SampleFormat::U64;
    default:
      return std::nullopt;
  }
}

Result<StreamConfig> stream_config_for(const LinearPcmDescription& device, std::uint32_t channels) {
  if (!(device.sample_rate >= 1) || !std::isfinite(device.sample_rate))
    return Error(fmt::format("device reports no usable sample rate ({})", device.sample_rate));
  if (channels == 0 || channels > 0xFFFF)
    return Error(fmt::format("device reports {} channels", channels));
  StreamConfig config;
  config.sample_rate = static_cast<std::uint32_t>(std::lround(device.sample_rate));
  config.channels = static_cast<std::uint16_t>(channels);
  config.format = exact_sample_format(device).value_or(SampleFormat::F32);
  return config;
}

std::uint32_t sample_bytes(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8:
    case SampleFormat::U8:
      return 1;
    case SampleFormat::I16:
    case SampleFormat::U16:
      return 2;
    case SampleFormat::I32:
    case SampleFormat::U32:
    case SampleFormat::F32:
      return 4;
    case SampleFormat::I64:
    case SampleFormat::U64:
    case SampleFormat::F64:
      return 8;
  }
  return 4;
}

LinearPcmDescription interleaved_description(const StreamConfig& config) {
  std::uint32_t flags = kPcmFlagIsPacked;
  switch (config.format) {
    case SampleFormat::F32:
    case SampleFormat::F64:
      flags |= kPcmFlagIsFloat;
      break;
    case SampleFormat::I8:
    case SampleFormat::I16:
    case SampleFormat::I32:
    case SampleFormat::I64:
      flags |= kPcmFlagIsSignedInteger;
      break;
    case SampleFormat::U8:
    case SampleFormat::U16:
    case SampleFormat::U32:
    case SampleFormat::U64:
      break;
  }
  const std::uint32_t bytes = sample_bytes(config.format);
  LinearPcmDescription description;
  description.sample_rate = config.sample_rate;
  description.format_id = kLinearPcmFormatId;
  description.format_flags = flags;
  description.frames_per_packet = 1;
  description.channels_per_frame = config.channels;
  description.bits_per_channel = bytes * 8;
  description.bytes_per_frame = bytes * config.channels;
  description.bytes_per_packet = description.bytes_per_frame;
  return description;
}

}  // namespace talvane
