#include "core/audio/linear_pcm.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace talvane {
namespace {

// A device description as Core Audio reports it: interleaved unless told otherwise.
LinearPcmDescription device(std::uint32_t flags, std::uint32_t bits, std::uint32_t container_bytes,
                            std::uint32_t channels = 2, double rate = 48000) {
  LinearPcmDescription d;
  d.sample_rate = rate;
  d.format_id = kLinearPcmFormatId;
  d.format_flags = flags;
  d.frames_per_packet = 1;
  d.channels_per_frame = channels;
  d.bits_per_channel = bits;
  d.bytes_per_frame =
      (flags & kPcmFlagIsNonInterleaved) != 0 ? container_bytes : container_bytes * channels;
  d.bytes_per_packet = d.bytes_per_frame;
  return d;
}

constexpr std::uint32_t kFloat = kPcmFlagIsFloat | kPcmFlagIsPacked;
constexpr std::uint32_t kSigned = kPcmFlagIsSignedInteger | kPcmFlagIsPacked;

TEST(LinearPcm, DeviceFormatsMapToTheirSampleFormatOrToFloat) {
  struct Case {
    std::string what;
    LinearPcmDescription description;
    std::optional<SampleFormat> exact;
    SampleFormat opened_as;
  };
  const Case cases[] = {
      {"float32, Core Audio's usual", device(kFloat, 32, 4), SampleFormat::F32, SampleFormat::F32},
      {"float32 non-interleaved", device(kFloat | kPcmFlagIsNonInterleaved, 32, 4),
       SampleFormat::F32, SampleFormat::F32},
      {"int16", device(kSigned, 16, 2), SampleFormat::I16, SampleFormat::I16},
      {"int32", device(kSigned, 32, 4), SampleFormat::I32, SampleFormat::I32},
      {"unsigned 8-bit stays itself, so capture refuses it by name", device(kPcmFlagIsPacked, 8, 1),
       SampleFormat::U8, SampleFormat::U8},
      {"float64", device(kFloat, 64, 8), SampleFormat::F64, SampleFormat::F64},
      {"24-bit packed has no type of ours: opened as float", device(kSigned, 24, 3), std::nullopt,
       SampleFormat::F32},
      {"24 bits in a 32-bit container: opened as float",
       device(kPcmFlagIsSignedInteger | kPcmFlagIsNonInterleaved, 24, 4), std::nullopt,
       SampleFormat::F32},
      {"big-endian int16: opened as float", device(kSigned | kPcmFlagIsBigEndian, 16, 2),
       std::nullopt, SampleFormat::F32},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(exact_sample_format(c.description), c.exact) << c.what;
    const auto config = stream_config_for(c.description, 2);
    ASSERT_TRUE(config.ok()) << c.what;
    EXPECT_EQ(config->format, c.opened_as) << c.what;
  }
}

TEST(LinearPcm, NotLinearPcmIsOpenedAsFloat) {
  LinearPcmDescription compressed = device(0, 0, 0);
  compressed.format_id = 0x61616320;  // 'aac '
  EXPECT_EQ(exact_sample_format(compressed), std::nullopt);
  EXPECT_EQ(stream_config_for(compressed, 1)->format, SampleFormat::F32);
}

TEST(LinearPcm, RateIsRoundedAndChannelsComeFromTheDevice) {
  const auto config = stream_config_for(device(kFloat, 32, 4, 2, 44099.6), 6);
  ASSERT_TRUE(config.ok());
  EXPECT_EQ(*config, (StreamConfig{44100, 6, SampleFormat::F32}));
}

TEST(LinearPcm, UnusableRatesAndChannelCountsAreErrors) {
  EXPECT_FALSE(stream_config_for(device(kFloat, 32, 4, 2, 0), 2).ok());
  EXPECT_FALSE(stream_config_for(device(kFloat, 32, 4, 2, -48000), 2).ok());
  EXPECT_FALSE(stream_config_for(device(kFloat, 32, 4, 2, 0.0 / 0.0), 2).ok());
  EXPECT_FALSE(stream_config_for(device(kFloat, 32, 4), 0).ok());
  EXPECT_FALSE(stream_config_for(device(kFloat, 32, 4), 70000).ok());
}

TEST(LinearPcm, InterleavedDescriptionsArePackedFramesOfEveryChannel) {
  const LinearPcmDescription f32 = interleaved_description({48000, 2, SampleFormat::F32});
  EXPECT_EQ(f32.format_id, kLinearPcmFormatId);
  EXPECT_EQ(f32.format_flags, kPcmFlagIsFloat | kPcmFlagIsPacked);
  EXPECT_EQ(f32.bits_per_channel, 32U);
  EXPECT_EQ(f32.bytes_per_frame, 8U);
  EXPECT_EQ(f32.bytes_per_packet, 8U);
  EXPECT_EQ(f32.frames_per_packet, 1U);
  EXPECT_EQ(f32.channels_per_frame, 2U);
  EXPECT_EQ(f32.sample_rate, 48000.0);

  const LinearPcmDescription i16 = interleaved_description({44100, 1, SampleFormat::I16});
  EXPECT_EQ(i16.format_flags, kPcmFlagIsSignedInteger | kPcmFlagIsPacked);
  EXPECT_EQ(i16.bytes_per_frame, 2U);
  // What the stream is opened with reads back as the same configuration.
  EXPECT_EQ(exact_sample_format(i16), SampleFormat::I16);
  EXPECT_EQ(*stream_config_for(i16, 1), (StreamConfig{44100, 1, SampleFormat::I16}));
}

}  // namespace
}  // namespace talvane
