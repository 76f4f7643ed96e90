#include "core/audio/click.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>
#include <iterator>
#include <numbers>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/config/config.h"
#include "fakes/fake_audio_host.h"
#include "fakes/log_capture.h"
#include "support/temp_home.h"

namespace talvane {
namespace {

using ::testing::ElementsAre;
using testing::FakeAudioHost;
using testing::LogCapture;
using testing::TempHome;

// The tone worked out in double precision: 880 Hz, linear rise over the first eighth (its
// divisor keeping the fraction), linear fall over the rest, peak 0.18.
double expected_sample(std::size_t frame, std::uint32_t rate) {
  const auto frames = static_cast<std::size_t>(rate * 0.04 + 1e-9);
  const std::size_t rise_frames = frames / 8;
  const double j = static_cast<double>(frame);
  double envelope = frame < rise_frames ? j / (static_cast<double>(frames) / 8.0)
                                        : 1.0 - (j - static_cast<double>(rise_frames)) /
                                                    (static_cast<double>(frames) * 7.0 / 8.0);
  envelope = std::clamp(envelope, 0.0, 1.0);
  return std::sin(2.0 * std::numbers::pi * 880.0 * j / rate) * 0.18 * envelope;
}

TEST(ClickSamples, FollowTheEnvelopedToneOnEveryChannel) {
  struct Case {
    std::uint32_t rate;
    std::uint16_t channels;
    std::size_t frames;
  };
  for (const Case c : {Case{48000, 2, 1920}, Case{44100, 1, 1764}, Case{96000, 6, 3840}}) {
    const std::vector<float> samples = click_samples(c.rate, c.channels);
    ASSERT_EQ(samples.size(), c.frames * c.channels) << c.rate;
    for (std::size_t frame = 0; frame < c.frames; ++frame) {
      const double expected = expected_sample(frame, c.rate);
      for (std::size_t ch = 0; ch < c.channels; ++ch) {
        ASSERT_NEAR(samples[frame * c.channels + ch], expected, 1e-5)
            << c.rate << " Hz, frame " << frame << ", channel " << ch;
      }
    }
  }
}

TEST(ClickSamples, At48kStereoStartsSilentAndPeaksAtFrame240) {
  const std::vector<float> samples = click_samples(48000, 2);
  ASSERT_EQ(samples.size(), 3840u);
  EXPECT_EQ(samples[0], 0.0f);
  EXPECT_EQ(samples[1], 0.0f);
  // Envelope exactly 1 at the end of the rise.
  const float tone = std::sin((240.0f / 48000.0f) * 5529.203f);
  EXPECT_FLOAT_EQ(samples[480], tone * 0.18f);
}

TEST(ClickSamples, At44100TheRiseDivisorKeepsItsFraction) {
  const std::vector<float> samples = click_samples(44100, 1);
  ASSERT_EQ(samples.size(), 1764u);
  const auto tone = [](float frame) { return std::sin((frame / 44100.0f) * 5529.203f); };
  // The last rising frame stays below 1 (219 / 220.5), the fall starts from exactly 1.
  EXPECT_NEAR(samples[219], tone(219.0f) * 0.18f * (219.0f / 220.5f), 1e-6);
  EXPECT_FLOAT_EQ(samples[220], tone(220.0f) * 0.18f);
}

TEST(FillClickBlock, CopiesOnwardAndPadsWithZerosAfterTheEnd) {
  ClickPlayback playback;
  playback.samples = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f};
  std::vector<float> block(3, 7.0f);
  fill_click_block(playback, block);
  EXPECT_THAT(block, ElementsAre(0.1f, 0.2f, 0.3f));
  fill_click_block(playback, block);
  EXPECT_THAT(block, ElementsAre(0.4f, 0.5f, 0.0f));
  block.assign(4, 7.0f);
  fill_click_block(playback, block);
  EXPECT_THAT(block, ElementsAre(0.0f, 0.0f, 0.0f, 0.0f));
  EXPECT_EQ(playback.position, 5u);
}

class PlayClick : public ::testing::Test {
 protected:
  void use_output(StreamConfig config) {
    host.add_device({"out", "Speakers", std::nullopt, config});
    host.set_default_output("out");
  }

  FakeAudioHost host;
};

TEST_F(PlayClick, DeviceGetsTheWholeToneThenSilence) {
  use_output({48000, 2, SampleFormat::F32});
  std::vector<float> played;
  host.on_play([&](bool output) {
    ASSERT_TRUE(output);
    for (int i = 0; i < 5; ++i) {
      const auto block = host.pull_output(1000);
      ASSERT_TRUE(block.has_value());
      played.insert(played.end(), block->begin(), block->end());
    }
  });
  ASSERT_TRUE(play_click(host).ok());
  EXPECT_EQ(host.live_streams(), 0u);

  std::vector<float> expected = click_samples(48000, 2);
  expected.resize(5000, 0.0f);
  EXPECT_EQ(played, expected);
}

// A device plays in real time behind a buffer: the stream is released only after the device
// has asked for the whole tone and the stream has drained, never after a fixed time.
TEST_F(PlayClick, TheStreamStaysUntilTheToneIsTakenAndDrained) {
  use_output({48000, 2, SampleFormat::F32});
  host.on_play([&](bool) { (void)host.pull_output(1000); });
  auto played = std::async(std::launch::async, [this] { return play_click(host); });
  EXPECT_EQ(played.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
      << "released with most of the tone not yet asked for";
  EXPECT_EQ(host.output_streams_drained(), 0u);
  ASSERT_TRUE(host.pull_output(2840).has_value());
  ASSERT_EQ(played.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(played.get().ok());
  EXPECT_EQ(host.output_streams_drained(), 1u);
  EXPECT_EQ(host.output_streams_released(), 1u);
}

// A device that stops asking does not keep the click thread forever.
TEST_F(PlayClick, AStalledDeviceIsLetGo) {
  use_output({48000, 2, SampleFormat::F32});
  host.on_play([&](bool) { (void)host.pull_output(1000); });
  auto played = std::async(std::launch::async, [this] { return play_click(host); });
  ASSERT_EQ(played.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(played.get().ok());
  EXPECT_EQ(host.live_streams(), 0u);
}

TEST_F(PlayClick, StreamErrorGoesToStandardError) {
  use_output({48000, 1, SampleFormat::F32});
  std::string printed;
  host.on_play([&](bool) {
    ::testing::internal::CaptureStderr();
    host.report_output_error("device is no longer available");
    printed = ::testing::internal::GetCapturedStderr();
    (void)host.pull_output(1920);
  });
  ASSERT_TRUE(play_click(host).ok());
  EXPECT_EQ(printed, "talvane click: device is no longer available\n");
}

TEST_F(PlayClick, FailuresAreReturnedWithoutALiveStream) {
  struct Case {
    const char* name;
    std::function<void(FakeAudioHost&)> arrange;
    std::string message;
  };
  const Case cases[] = {
      {"no default", [](FakeAudioHost& h) { h.set_default_output(std::nullopt); },
       "no default output device"},
      {"config", [](FakeAudioHost& h) { h.fail_config("config unreadable"); }, "config unreadable"},
      {"format",
       [](FakeAudioHost& h) {
         h.add_device({"pcm", "PCM", std::nullopt, StreamConfig{48000, 2, SampleFormat::I16}});
         h.set_default_output("pcm");
       },
       "unsupported output format I16"},
      {"build", [](FakeAudioHost& h) { h.fail_build("cannot build"); }, "cannot build"},
      {"play", [](FakeAudioHost& h) { h.fail_play("cannot start"); }, "cannot start"},
  };
  for (const Case& c : cases) {
    FakeAudioHost fresh;
    fresh.add_device({"out", "Speakers", std::nullopt, StreamConfig{48000, 2, SampleFormat::F32}});
    fresh.set_default_output("out");
    bool played = false;
    fresh.on_play([&](bool) { played = true; });
    c.arrange(fresh);
    const Status status = play_click(fresh);
    ASSERT_FALSE(status.ok()) << c.name;
    EXPECT_EQ(status.error().to_string(), c.message) << c.name;
    EXPECT_FALSE(played) << c.name;
    EXPECT_EQ(fresh.live_streams(), 0u) << c.name;
  }
}

std::size_t thread_count() {
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

// The configuration decides, at every call, whether a click thread starts. The host holds any
// click thread in default_output_device() until the test lets it go, so a started thread is
// still there to be counted.
class ClickSwitch : public ::testing::Test {
 protected:
  ClickSwitch() {
    host.add_device({"out", "Speakers", std::nullopt, StreamConfig{48000, 2, SampleFormat::F32}});
    host.set_default_output("out");
    host.on_default_output([this] {
      asker = std::this_thread::get_id();
      asked.release();
      (void)let_go.try_acquire_for(std::chrono::seconds(10));  // a synchronous click must not hang
    });
  }

  static void switch_to(bool on) {
    Config config = default_config();
    config.click_sound = on;
    ASSERT_TRUE(save(config).ok());
  }

  TempHome home;
  LogCapture log;
  FakeAudioHost host;
  std::counting_semaphore<8> asked{0};
  std::counting_semaphore<8> let_go{0};
  std::thread::id asker;  // written before `asked` is released
};

TEST_F(ClickSwitch, OffStartsNoThreadAndTouchesNoDevice) {
  switch_to(false);
  const std::size_t before = thread_count();
  play_click_if_enabled(host);
  EXPECT_EQ(thread_count(), before);
  EXPECT_FALSE(asked.try_acquire());
}

TEST_F(ClickSwitch, OnPlaysOnAThreadOfItsOwnAndReturnsAtOnce) {
  switch_to(true);
  const std::size_t before = thread_count();
  play_click_if_enabled(host);  // returns while the click thread is held
  // At least one more: sanitizer runtimes may add a helper thread of their own.
  EXPECT_GT(thread_count(), before);
  ASSERT_TRUE(asked.try_acquire_for(std::chrono::seconds(10)));
  EXPECT_NE(asker, std::this_thread::get_id());
  let_go.release();
  EXPECT_TRUE(host.wait_output_streams_released(1));

  // The switch is read again at the next call.
  switch_to(false);
  play_click_if_enabled(host);
  EXPECT_FALSE(asked.try_acquire_for(std::chrono::milliseconds(50)));
  EXPECT_EQ(host.output_streams_released(), 1u);
}

TEST_F(ClickSwitch, FailureEndsInADebugLine) {
  switch_to(true);
  host.add_device({"pcm", "PCM", std::nullopt, StreamConfig{48000, 2, SampleFormat::I16}});
  host.set_default_output("pcm");
  let_go.release();
  play_click_if_enabled(host);
  const std::string line = "talvane_helper::sound debug click sound: unsupported output format I16";
  for (int wait = 0; wait < 2000 && !log.contains(line); ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(log.contains(line));
}

}  // namespace
}  // namespace talvane
