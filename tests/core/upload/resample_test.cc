// Resampling to 16 kHz and the 16-bit WAV file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "core/upload/resample.h"
#include "core/upload/wav.h"

namespace talvane {
namespace {

std::uint32_t u32_at(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
                                    bytes[at + 3] << 24);
}

std::int16_t i16_at(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return static_cast<std::int16_t>(bytes[at] | bytes[at + 1] << 8);
}

std::vector<float> ramp_noise(std::size_t n) {
  std::vector<float> samples(n);
  std::uint32_t state = 12345;
  for (float& sample : samples) {
    state = state * 1664525u + 1013904223u;
    sample = static_cast<float>(state >> 8) / 16777216.0f * 2.0f - 1.0f;
  }
  return samples;
}

TEST(ResampleTest, OutputCountFollowsTheRates) {
  struct Case {
    std::size_t n;
    std::uint32_t rate;
    std::size_t m;
  };
  const Case cases[] = {
      {48000, 48000, 16000}, {44100, 44100, 16000}, {1, 44100, 1}, {2, 48000, 1},
      {3, 48000, 1},         {4, 8000, 8},          {5, 0, 80000}, {22050, 22050, 16000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resample_to_16k(ramp_noise(c.n), c.rate).size(), c.m) << c.n << " at " << c.rate;
  }
}

TEST(ResampleTest, SingleSampleStaysAsItIs) {
  const std::vector<float> one = {0.375f};
  EXPECT_EQ(resample_to_16k(one, 44100), one);
}

// Every position of three seconds at 44.1 kHz, against the formula in single precision.
// The recording is long enough for (n - 1) × i to pass 2^24, where single and double
// precision part ways.
TEST(ResampleTest, EveryOutputMatchesTheSinglePrecisionFormula) {
  const std::vector<float> input = ramp_noise(44100 * 3 + 7);
  const std::vector<float> output = resample_to_16k(input, 44100);
  const std::uint64_t n = input.size();
  const std::uint64_t m = n * 16000 / 44100;
  ASSERT_EQ(output.size(), m);
  const std::uint64_t d = m - 1;
  std::size_t differs_in_double = 0;
  for (std::uint64_t i = 0; i < m; ++i) {
    volatile float span = static_cast<float>(n - 1);
    volatile float scaled = span * static_cast<float>(i);
    volatile float p = scaled / static_cast<float>(d);
    std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(std::floor(p)), n - 1);
    float a = input[k];
    float b = k + 1 < n ? input[k + 1] : input[n - 1];
    volatile float fraction = p - static_cast<float>(k);
    volatile float step = b - a;
    volatile float offset = fraction * step;
    const float expected = a + offset;
    ASSERT_EQ(output[i], expected) << "output " << i;

    const double p_double =
        static_cast<double>(n - 1) * static_cast<double>(i) / static_cast<double>(d);
    if (static_cast<std::size_t>(std::floor(p_double)) != k || static_cast<float>(p_double) != p) {
      ++differs_in_double;
    }
  }
  // The check means something: double-precision positions would differ here.
  EXPECT_GT(differs_in_double, 0u);
  EXPECT_EQ(output.front(), input.front());
  EXPECT_EQ(output.back(), input.back());
}

TEST(Pcm16Test, ScalesClampsAndRoundsHalfAwayFromZero) {
  struct Case {
    float sample;
    std::int16_t value;
  };
  const Case cases[] = {
      {0.0f, 0},
      {0.5f, 16384},
      {-0.5f, -16384},
      {1.0f, 32767},
      {-1.0f, -32767},
      {2.0f, 32767},
      {-1.5f, -32767},
      {std::numeric_limits<float>::infinity(), 32767},
      {-std::numeric_limits<float>::infinity(), -32767},
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {-std::numeric_limits<float>::quiet_NaN(), 0},
      {1.0f / 32767.0f * 0.49f, 0},
      {-1.0f / 32767.0f * 0.51f, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(to_pcm16(c.sample), c.value) << c.sample;
}

TEST(WavTest, EmptyRecordingIsAHeaderOnly) {
  const std::vector<std::uint8_t> wav = encode_wav_16k({});
  const std::uint8_t expected[44] = {'R', 'I', 'F',  'F',  36,  0,   0,   0,    'W', 'A', 'V',
                                     'E', 'f', 'm',  't',  ' ', 16,  0,   0,    0,   1,   0,
                                     1,   0,   0x80, 0x3e, 0,   0,   0,   0x7d, 0,   0,   2,
                                     0,   16,  0,    'd',  'a', 't', 'a', 0,    0,   0,   0};
  ASSERT_EQ(wav.size(), 44u);
  EXPECT_EQ(std::memcmp(wav.data(), expected, 44), 0);
}

TEST(WavTest, SamplesFollowTheHeaderLittleEndian) {
  const std::vector<float> samples = {0.5f, -1.5f, 0.25f, 0.0f, 1.0f};
  const std::vector<std::uint8_t> wav = encode_wav_16k(samples);
  ASSERT_EQ(wav.size(), 44u + 10u);
  EXPECT_EQ(u32_at(wav, 4), 10u + 36u);
  EXPECT_EQ(u32_at(wav, 24), 16000u);
  EXPECT_EQ(u32_at(wav, 28), 32000u);
  EXPECT_EQ(u32_at(wav, 40), 10u);
  const std::int16_t expected[] = {16384, -32767, 8192, 0, 32767};
  for (std::size_t i = 0; i < 5; ++i)
    EXPECT_EQ(i16_at(wav, 44 + 2 * i), expected[i]) << i;
  EXPECT_EQ(wav[44], 0x00);
  EXPECT_EQ(wav[45], 0x40);
}

}  // namespace
}  // namespace talvane
