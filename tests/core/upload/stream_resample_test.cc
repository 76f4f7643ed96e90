// Resampling to 16 kHz while the recording arrives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "core/upload/resample.h"
#include "core/upload/stream_resample.h"

namespace talvane {
namespace {

std::vector<float> sine(std::size_t n, std::uint32_t rate) {
  std::vector<float> samples(n);
  for (std::size_t i = 0; i < n; ++i) {
    samples[i] = 0.8f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 *
                                                    static_cast<double>(i) / rate));
  }
  return samples;
}

// The whole input through push in blocks of `block` samples (0: one push), then finish.
std::vector<float> streamed(const std::vector<float>& input, std::uint32_t rate,
                            std::size_t block) {
  StreamResampler resampler(rate);
  std::vector<float> out;
  const std::size_t step = block == 0 ? std::max<std::size_t>(input.size(), 1) : block;
  for (std::size_t at = 0; at < input.size(); at += step) {
    const std::size_t count = std::min(step, input.size() - at);
    resampler.push(std::span<const float>(input).subspan(at, count), out);
  }
  resampler.finish(out);
  return out;
}

struct Case {
  std::size_t n;
  std::uint32_t rate;
};
// Microphone rates up and down from 16 kHz, lengths from one sample to seconds, and lengths
// that end just before, on and after a whole number of output samples.
constexpr Case kCases[] = {
    {1, 44100},     {2, 48000},     {3, 48000},         {4, 8000},
    {5, 0},         {4799, 48000},  {4800, 48000},      {4801, 48000},
    {44100, 44100}, {44103, 44100}, {22051, 22050},     {16000, 16000},
    {12345, 16000}, {8001, 8000},   {96000 + 7, 96000}, {11025, 11025},
};

// The server's audio cannot depend on how the audio system cut the recording into blocks,
// and holds as many samples as the one-shot upload of the same recording.
TEST(StreamResampleTest, TheOutputDoesNotDependOnTheBlocksAndHasTheOneShotLength) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.n << " at " << c.rate);
    const std::vector<float> input = sine(c.n, c.rate == 0 ? 1 : c.rate);
    const std::vector<float> whole = streamed(input, c.rate, 0);
    EXPECT_EQ(whole.size(), resample_to_16k(input, c.rate).size());
    for (std::size_t block : {1u, 7u, 480u, 441u, 1024u})
      EXPECT_EQ(streamed(input, c.rate, block), whole) << "blocks of " << block;
  }
}

// At 16 kHz the samples pass unchanged, as in the one-shot upload; elsewhere the two differ
// only by the one-shot's positions being spread over the whole length: on a 440 Hz tone the
// difference stays within the tone's change over that drift (at most rate / 16000 input
// samples), while the first sample is the input's first in both.
TEST(StreamResampleTest, AgreesWithTheOneShotResampler) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.n << " at " << c.rate);
    const std::uint32_t rate = c.rate == 0 ? 1 : c.rate;
    const std::vector<float> input = sine(c.n, rate);
    const std::vector<float> ours = streamed(input, c.rate, 480);
    const std::vector<float> one_shot = resample_to_16k(input, c.rate);
    ASSERT_EQ(ours.size(), one_shot.size());
    if (rate == kUploadRate) {
      EXPECT_EQ(ours, input);
      continue;
    }
    EXPECT_EQ(ours.front(), one_shot.front());
    const double drift = std::max(1.0, static_cast<double>(rate) / kUploadRate);
    const double slope = 0.8 * 2.0 * std::numbers::pi * 440.0 / rate;
    for (std::size_t i = 0; i < ours.size(); ++i)
      ASSERT_NEAR(ours[i], one_shot[i], slope * (drift + 1.0) + 1e-5) << "sample " << i;
  }
}

TEST(StreamResampleTest, NothingInNothingOut) {
  for (std::uint32_t rate : {16000u, 48000u}) {
    StreamResampler resampler(rate);
    std::vector<float> out;
    resampler.push({}, out);
    resampler.finish(out);
    EXPECT_TRUE(out.empty()) << rate;
  }
}

}  // namespace
}  // namespace talvane
