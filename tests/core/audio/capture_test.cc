#include "core/audio/capture.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/audio/capture_buffer.h"
#include "fakes/fake_audio_host.h"
#include "fakes/log_capture.h"

namespace talvane {
namespace {

using ::testing::ElementsAre;
using testing::FakeAudioHost;
using ::testing::IsEmpty;
using testing::LogCapture;

constexpr StreamConfig kMonoF32{48000, 1, SampleFormat::F32};

// Four devices that can record, one that cannot, and the built-in one as the default.
class CaptureDevices : public ::testing::Test {
 protected:
  CaptureDevices() {
    host.add_device({"builtin", "Built-in Microphone", kMonoF32, std::nullopt});
    host.add_device({"nameless", std::nullopt, kMonoF32, std::nullopt});
    host.add_device({"usb-long", "USB Audio Device", kMonoF32, std::nullopt});
    host.add_device({"usb-short", "usb", kMonoF32, std::nullopt});
    host.add_device({"speakers", "Speakers", std::nullopt, kMonoF32});
    host.set_default_input("builtin");
  }

  std::string chosen() const {
    const auto device = host.last_input_device();
    return device ? device->id : "(none)";
  }

  std::vector<std::string> warnings() const { return log.lines("talvane_helper::audio warning"); }

  LogCapture log;
  FakeAudioHost host;
  Capture capture{host};
};

struct ChoiceCase {
  const char* configured;
  const char* device_id;
  const char* warned_name;  // the name in the warning; none when nullptr
};

class DeviceChoice : public CaptureDevices, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(DeviceChoice, PicksDeviceAndWarnsOnlyWhenNothingMatched) {
  const ChoiceCase& c = GetParam();
  ASSERT_TRUE(capture.start(c.configured).ok());
  EXPECT_EQ(chosen(), c.device_id);
  if (c.warned_name != nullptr) {
    EXPECT_THAT(warnings(), ElementsAre(std::string("talvane_helper::audio warning microphone ") +
                                        c.warned_name + " not found; using system default"));
  } else {
    EXPECT_THAT(warnings(), IsEmpty());
  }
}

INSTANTIATE_TEST_SUITE_P(Capture, DeviceChoice,
                         ::testing::Values(
                             // First pass: trimmed, ASCII case ignored.
                             ChoiceCase{"  usb audio DEVICE \t", "usb-long", nullptr},
                             // An exact name beats an earlier device that merely contains it.
                             ChoiceCase{"USB", "usb-short", nullptr},
                             // Second pass: the first device containing the text.
                             ChoiceCase{"audio", "usb-long", nullptr},
                             ChoiceCase{"MICRO", "builtin", nullptr},
                             // Blank names mean the default, silently.
                             ChoiceCase{"", "builtin", nullptr},
                             ChoiceCase{" \t\u00a0", "builtin", nullptr},
                             // No match, and devices that cannot record are never candidates.
                             ChoiceCase{" Studio Mic ", "builtin", "\" Studio Mic \""},
                             ChoiceCase{"Speakers", "builtin", "\"Speakers\""}));

TEST_F(CaptureDevices, DeviceListUnavailableFallsBackToDefaultWithWarning) {
  host.fail_device_list(true);
  ASSERT_TRUE(capture.start("usb").ok());
  EXPECT_EQ(chosen(), "builtin");
  EXPECT_THAT(warnings(), ElementsAre("talvane_helper::audio warning microphone \"usb\" not "
                                      "found; using system default"));
}

TEST_F(CaptureDevices, NoDefaultInputFailsWithNoMicrophone) {
  host.set_default_input(std::nullopt);
  const Status started = capture.start("nothing like it");
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().to_string(), "no microphone");
  EXPECT_EQ(host.live_streams(), 0u);
  const Capture::Recording recording = capture.stop();
  EXPECT_THAT(recording.samples, IsEmpty());
  EXPECT_EQ(recording.rate, 1u);
}

TEST_F(CaptureDevices, MatchingDeviceIsUsedEvenWithoutDefault) {
  host.set_default_input(std::nullopt);
  ASSERT_TRUE(capture.start("usb audio").ok());
  EXPECT_EQ(chosen(), "usb-long");
}

TEST_F(CaptureDevices, LogsDeviceAndConfiguration) {
  host.add_device({"quoted", "Desk \"Mic\"", StreamConfig{44100, 2, SampleFormat::I16}, {}});
  ASSERT_TRUE(capture.start("desk").ok());
  EXPECT_THAT(log.lines(),
              ElementsAre("talvane_helper::audio info mic \"Desk \\\"Mic\\\"\" 44100 Hz 2 ch I16"));
}

TEST_F(CaptureDevices, UnreadableNameOfDefaultIsLoggedAsUnknown) {
  host.set_default_input("nameless");
  ASSERT_TRUE(capture.start("").ok());
  EXPECT_EQ(chosen(), "nameless");
  EXPECT_THAT(log.lines(),
              ElementsAre("talvane_helper::audio info mic \"unknown\" 48000 Hz 1 ch F32"));
}

TEST(InputNames, SystemOrderWithDuplicatesButNoUnreadableOrOutputOnly) {
  FakeAudioHost host;
  host.add_device({"b", "Zeta", kMonoF32, std::nullopt});
  host.add_device({"x", std::nullopt, kMonoF32, std::nullopt});
  host.add_device({"a", "Alpha", kMonoF32, kMonoF32});
  host.add_device({"o", "Output only", std::nullopt, kMonoF32});
  host.add_device({"c", "Zeta", kMonoF32, std::nullopt});
  EXPECT_THAT(input_names(host), ElementsAre("Zeta", "Alpha", "Zeta"));
  host.fail_device_list(true);
  EXPECT_THAT(input_names(host), IsEmpty());
}

// One device with the configuration under test.
class CaptureFormat : public ::testing::Test {
 protected:
  void use(StreamConfig config) {
    host.add_device({"mic", "Mic", config, std::nullopt});
    host.set_default_input("mic");
  }

  FakeAudioHost host;
  Capture capture{host};
};

TEST_F(CaptureFormat, F32IsStoredAsDelivered) {
  use({48000, 1, SampleFormat::F32});
  ASSERT_TRUE(capture.start("").ok());
  ASSERT_TRUE(host.push_input(std::vector<float>{0.25f, -1.5f, 2.0f}));
  const auto recording = capture.stop();
  EXPECT_THAT(recording.samples, ElementsAre(0.25f, -1.5f, 2.0f));
  EXPECT_EQ(recording.rate, 48000u);
}

TEST_F(CaptureFormat, I16IsDividedBy32768) {
  use({16000, 1, SampleFormat::I16});
  ASSERT_TRUE(capture.start("").ok());
  ASSERT_TRUE(host.push_input(std::vector<std::int16_t>{-32768, 16384, 32767, 0}));
  EXPECT_THAT(capture.stop().samples, ElementsAre(-1.0f, 0.5f, 32767.0f / 32768.0f, 0.0f));
}

TEST_F(CaptureFormat, I32IsDividedBy2To31) {
  use({16000, 1, SampleFormat::I32});
  ASSERT_TRUE(capture.start("").ok());
  ASSERT_TRUE(host.push_input(
      std::vector<std::int32_t>{std::numeric_limits<std::int32_t>::min(), 1 << 30, -(1 << 29)}));
  EXPECT_THAT(capture.stop().samples, ElementsAre(-1.0f, 0.5f, -0.25f));
}

TEST_F(CaptureFormat, IntegerStereoIsConvertedThenMixed) {
  use({48000, 2, SampleFormat::I16});
  ASSERT_TRUE(capture.start("").ok());
  ASSERT_TRUE(host.push_input(std::vector<std::int16_t>{16384, -16384, 16384, 16384}));
  EXPECT_THAT(capture.stop().samples, ElementsAre(0.0f, 0.5f));
}

class UnsupportedFormat : public CaptureFormat,
                          public ::testing::WithParamInterface<SampleFormat> {};

TEST_P(UnsupportedFormat, IsRefusedByNameButKeepsTheRate) {
  use({22050, 1, GetParam()});
  const Status started = capture.start("");
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().to_string(),
            "unsupported sample format " + std::string(sample_format_name(GetParam())));
  EXPECT_EQ(host.live_streams(), 0u);
  const auto recording = capture.stop();
  EXPECT_THAT(recording.samples, IsEmpty());
  EXPECT_EQ(recording.rate, 22050u);
}

INSTANTIATE_TEST_SUITE_P(Capture, UnsupportedFormat,
                         ::testing::Values(SampleFormat::U8, SampleFormat::I8, SampleFormat::I64,
                                           SampleFormat::U16, SampleFormat::U32, SampleFormat::U64,
                                           SampleFormat::F64),
                         [](const auto& info) {
                           return std::string(sample_format_name(info.param));
                         });

std::vector<float> all_of(const CaptureBuffer& buffer) {
  std::vector<float> samples;
  buffer.read(0, samples);
  return samples;
}

TEST(Append, MixesFramesToTheirAverage) {
  struct Case {
    std::vector<float> block;
    std::uint16_t channels;
    std::vector<float> mono;
  };
  const Case cases[] = {
      {{0.5f, -0.5f, 1.0f, 0.0f}, 2, {0.0f, 0.5f}},
      {{0.5f, -0.5f, 1.0f}, 0, {0.5f, -0.5f, 1.0f}},
      {{0.5f, -0.5f, 1.0f}, 1, {0.5f, -0.5f, 1.0f}},
      {{0.3f, 0.6f, 0.9f, 0.3f, 0.6f, 0.9f}, 3, {0.6f, 0.6f}},
      // A short last group is still divided by the full channel count.
      {{1.0f, 1.0f, 1.0f, 3.0f}, 3, {1.0f, 1.0f}},
      {{}, 2, {}},
  };
  for (const Case& c : cases) {
    CaptureBuffer buffer(1);
    buffer.append(std::vector<float>{9.0f}, 1);
    buffer.append(c.block, c.channels);
    std::vector<float> expected{9.0f};
    expected.insert(expected.end(), c.mono.begin(), c.mono.end());
    const std::vector<float> samples = all_of(buffer);
    ASSERT_EQ(samples.size(), expected.size()) << "channels " << c.channels;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_FLOAT_EQ(samples[i], expected[i]) << "channels " << c.channels << " at " << i;
    }
  }
}

TEST(Append, SilentFrameOfNegativeZerosStaysNegativeZero) {
  CaptureBuffer buffer(1);
  buffer.append(std::vector<float>{-0.0f, -0.0f}, 2);
  const std::vector<float> samples = all_of(buffer);
  ASSERT_EQ(samples.size(), 1u);
  EXPECT_TRUE(std::signbit(samples[0]));
}

// Values that tell their own index, mixed from stereo so frames also straddle block edges.
std::vector<float> stereo_ramp(std::size_t first, std::size_t frames) {
  std::vector<float> block;
  for (std::size_t i = first; i < first + frames; ++i) {
    block.push_back(static_cast<float>(i) - 0.5f);
    block.push_back(static_cast<float>(i) + 0.5f);
  }
  return block;
}

bool is_ramp(const std::vector<float>& samples, std::size_t first = 0) {
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (samples[i] != static_cast<float>(first + i))
      return false;
  }
  return true;
}

TEST(CaptureBufferBlocks, HoldsEverySampleInOrderAcrossBlocksAndReadsFromAnyIndex) {
  constexpr std::size_t kBlock = CaptureBuffer::kBlockSamples;
  CaptureBuffer buffer(2);
  // Blocks of an odd size, so appends end inside blocks and cross their edges.
  std::size_t written = 0;
  bool moved_on = false;
  while (written < 3 * kBlock + 5) {
    moved_on |= buffer.append(stereo_ramp(written, 1001), 2);
    buffer.top_up();
    written += 1001;
  }
  EXPECT_TRUE(moved_on);
  EXPECT_EQ(buffer.size(), written);
  EXPECT_EQ(buffer.lost(), 0u);
  EXPECT_TRUE(is_ramp(all_of(buffer)));
  for (const std::size_t from :
       {std::size_t{0}, kBlock - 1, kBlock, 2 * kBlock + 7, written - 1, written, written + 10}) {
    std::vector<float> tail{-1.0f};
    const std::size_t count = buffer.read(from, tail);
    ASSERT_EQ(count, from < written ? written - from : 0) << from;
    ASSERT_EQ(tail.size(), count + 1) << from;
    EXPECT_EQ(tail[0], -1.0f);
    EXPECT_TRUE(is_ramp({tail.begin() + 1, tail.end()}, from)) << from;
  }
}

TEST(CaptureBufferBlocks, WithoutTheKeeperOnlyTheLinkedRoomIsFilledAndTheRestCounted) {
  constexpr std::size_t kBlock = CaptureBuffer::kBlockSamples;
  CaptureBuffer buffer(1);  // two blocks in all
  buffer.append(stereo_ramp(0, 2 * kBlock - 3), 2);
  // 3 frames fit; a short last group counts as one more sample.
  std::vector<float> rest = stereo_ramp(2 * kBlock - 3, 10);
  rest.pop_back();
  buffer.append(rest, 2);
  EXPECT_EQ(buffer.size(), 2 * kBlock);
  EXPECT_EQ(buffer.lost(), 7u);
  EXPECT_TRUE(is_ramp(all_of(buffer)));
}

TEST(CaptureStop, NeverStartedGivesNothingAtRateOne) {
  FakeAudioHost host;
  Capture capture(host);
  const auto recording = capture.stop();
  EXPECT_THAT(recording.samples, IsEmpty());
  EXPECT_EQ(recording.rate, 1u);
}

TEST_F(CaptureFormat, StopReleasesStreamAndEmptiesBuffer) {
  use({44100, 1, SampleFormat::F32});
  ASSERT_TRUE(capture.start("").ok());
  ASSERT_TRUE(host.push_input(std::vector<float>(441, 0.1f)));
  const auto first = capture.stop();
  EXPECT_EQ(first.samples.size(), 441u);  // not resampled
  EXPECT_EQ(first.rate, 44100u);
  EXPECT_EQ(host.live_streams(), 0u);
  EXPECT_FALSE(host.push_input(std::vector<float>{0.5f}));
  const auto second = capture.stop();
  EXPECT_THAT(second.samples, IsEmpty());
  EXPECT_EQ(second.rate, 44100u);
}

TEST_F(CaptureFormat, SecondStartDropsTheFirstRecording) {
  use({48000, 1, SampleFormat::F32});
  ASSERT_TRUE(capture.start("").ok());
  ASSERT_TRUE(host.push_input(std::vector<float>{0.1f, 0.2f}));
  ASSERT_TRUE(capture.start("").ok());
  EXPECT_EQ(host.live_streams(), 1u);
  ASSERT_TRUE(host.push_input(std::vector<float>{0.3f}));
  EXPECT_THAT(capture.stop().samples, ElementsAre(0.3f));
}

TEST_F(CaptureFormat, DestroyingARecordingCaptureReleasesItsStream) {
  use({48000, 1, SampleFormat::F32});
  {
    Capture other(host);
    ASSERT_TRUE(other.start("").ok());
    EXPECT_EQ(host.live_streams(), 1u);
  }
  EXPECT_EQ(host.live_streams(), 0u);
}

TEST_F(CaptureFormat, FacilityFailuresAreReturnedAndLeaveCaptureIdle) {
  use({32000, 1, SampleFormat::F32});
  using Fail = void (FakeAudioHost::*)(std::optional<std::string>);
  const std::pair<const char*, Fail> cases[] = {
      {"config", &FakeAudioHost::fail_config},
      {"build", &FakeAudioHost::fail_build},
      {"play", &FakeAudioHost::fail_play},
  };
  for (const auto& [step, fail] : cases) {
    // The failed start also ends the recording that was running.
    ASSERT_TRUE(capture.start("").ok());
    ASSERT_TRUE(host.push_input(std::vector<float>{0.7f}));
    (host.*fail)(std::string("device busy in ") + step);
    const Status started = capture.start("");
    (host.*fail)(std::nullopt);
    ASSERT_FALSE(started.ok()) << step;
    EXPECT_EQ(started.error().to_string(), std::string("device busy in ") + step);
    EXPECT_EQ(host.live_streams(), 0u) << step;
    const auto recording = capture.stop();
    EXPECT_THAT(recording.samples, IsEmpty()) << step;
    EXPECT_EQ(recording.rate, 32000u) << step;
  }
}

TEST_F(CaptureFormat, StreamErrorGoesToStandardErrorAndRecordingGoesOn) {
  use({48000, 1, SampleFormat::F32});
  ASSERT_TRUE(capture.start("").ok());
  ASSERT_TRUE(host.push_input(std::vector<float>{0.1f}));
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(host.report_input_error("device is no longer available"));
  ASSERT_TRUE(host.push_input(std::vector<float>{0.2f}));
  // Written by the keeper thread, at the latest before stop() returns.
  EXPECT_THAT(capture.stop().samples, ElementsAre(0.1f, 0.2f));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "talvane audio: device is no longer available\n");
}

}  // namespace
}  // namespace talvane
