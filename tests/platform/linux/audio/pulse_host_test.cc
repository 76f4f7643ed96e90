#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <future>
#include <iterator>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/audio/capture.h"
#include "core/audio/click.h"
#include "platform/linux/audio_pulse.h"
#include "pulse_support.h"

namespace talvane {
namespace {

using ::testing::ElementsAre;
using testing::FifoFeeder;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::PulseModule;
using testing::Wire;

double sine(double frequency, std::uint32_t rate, std::uint64_t frame) {
  return std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(frame) / rate);
}

// A pipe source with its FIFO and a feeder writing into it in real time.
struct TestMicrophone {
  TestMicrophone(const std::string& name, const std::string& description, Wire wire,
                 std::uint32_t rate, int channels, FifoFeeder::Signal signal)
      : fifo(testing::private_path(name)),
        module({"module-pipe-source", "source_name=" + name, "file=" + fifo,
                std::string("format=") + (wire == Wire::kS16     ? "s16le"
                                          : wire == Wire::kS32BE ? "s32be"
                                                                 : "u8"),
                "rate=" + std::to_string(rate), "channels=" + std::to_string(channels),
                "source_properties='device.description=\"" + description + "\"'"}),
        feeder(fifo, wire, rate, channels, std::move(signal)) {}

  std::string fifo;
  PulseModule module;
  FifoFeeder feeder;
};

PulseModule null_sink(const std::string& name, const std::string& description,
                      const std::string& format, std::uint32_t rate) {
  return PulseModule({"module-null-sink", "sink_name=" + name, "format=" + format,
                      "rate=" + std::to_string(rate), "channels=2",
                      "sink_properties='device.description=\"" + description + "\"'"});
}

// Three microphones (16-bit mono at 32 kHz with a 440 Hz tone at half scale; big-endian 32-bit
// stereo at 48 kHz with 660 Hz at 0.4 on the left only; 8-bit), a float sink as the default
// output (a pipe sink, to hear exactly what it plays) and a 16-bit one beside it.
class PulseDevices : public ::testing::Test {
 protected:
  PulseDevices()
      : alpha("talvane_alpha", "Talvane Test Microphone", Wire::kS16, 32000, 1,
              [](std::uint64_t frame, int) { return 0.5 * sine(440, 32000, frame); }),
        beta("talvane_beta", "Second Test Mic", Wire::kS32BE, 48000, 2,
             [](std::uint64_t frame, int channel) {
               return channel == 0 ? 0.4 * sine(660, 48000, frame) : 0.0;
             }),
        gamma("talvane_gamma", "Cheap USB Mic", Wire::kU8, 8000, 1,
              [](std::uint64_t, int) { return 0.0; }),
        speakers({"module-pipe-sink", "sink_name=talvane_speakers", "file=" + speakers_fifo,
                  "format=float32le", "rate=48000", "channels=2",
                  "sink_properties='device.description=\"Test Speakers\"'"}),
        spare(null_sink("talvane_spare", "Spare Speakers", "s16le", 44100)) {
    testing::pactl({"set-default-source", "talvane_alpha"});
    testing::pactl({"set-default-sink", "talvane_speakers"});
  }

  const std::string speakers_fifo = testing::private_path("speakers");
  TestMicrophone alpha;
  TestMicrophone beta;
  TestMicrophone gamma;
  PulseModule speakers;
  PulseModule spare;
  PulseAudioHost host;
};

TEST_F(PulseDevices, MicrophonesAreSourcesInServerOrderWithoutMonitors) {
  EXPECT_THAT(input_names(host),
              ElementsAre("Talvane Test Microphone", "Second Test Mic", "Cheap USB Mic"));
}

TEST_F(PulseDevices, DefaultsNamesAndConfigurations) {
  EXPECT_EQ(host.default_input_device(), AudioDevice{"talvane_alpha"});
  EXPECT_EQ(host.default_output_device(), AudioDevice{"talvane_speakers"});

  struct Case {
    const char* device;
    bool input;
    StreamConfig config;
  };
  const Case cases[] = {
      {"talvane_alpha", true, {32000, 1, SampleFormat::I16}},
      // Big-endian is not offered as such: the server converts it to float.
      {"talvane_beta", true, {48000, 2, SampleFormat::F32}},
      {"talvane_gamma", true, {8000, 1, SampleFormat::U8}},
      {"talvane_speakers", false, {48000, 2, SampleFormat::F32}},
      // Playback is offered as float whatever the sink's own format: the server converts.
      {"talvane_spare", false, {44100, 2, SampleFormat::F32}},
  };
  for (const Case& c : cases) {
    const AudioDevice device{c.device};
    const auto config =
        c.input ? host.default_input_config(device) : host.default_output_config(device);
    ASSERT_TRUE(config.ok()) << c.device << ": " << config.error().to_string();
    EXPECT_EQ(*config, c.config) << c.device;
  }

  EXPECT_EQ(host.device_name({"talvane_beta"}).value(), "Second Test Mic");
  EXPECT_EQ(host.device_name({"talvane_speakers"}).value(), "Test Speakers");
  EXPECT_FALSE(host.device_name({"no_such_device"}).ok());
  EXPECT_FALSE(host.default_input_config({"no_such_device"}).ok());
  EXPECT_FALSE(host.default_output_config({"talvane_alpha"}).ok());
}

TEST_F(PulseDevices, CaptureRecordsTheToneAtTheSourceRateAndLevel) {
  Capture capture(host);
  // Part of the description, in other letter case.
  ASSERT_TRUE(capture.start("test MICROPHONE").ok());
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  const Capture::Recording recording = capture.stop();
  EXPECT_EQ(recording.rate, 32000u);
  ASSERT_GE(recording.samples.size(), 32000u * 3 / 10);
  // Skip the first block or two, which may start mid-way into the server's buffer.
  const std::vector<float> steady(recording.samples.begin() + 1600, recording.samples.end());
  EXPECT_NEAR(testing::tone_amplitude(steady, recording.rate, 440), 0.5, 0.03);
  EXPECT_LT(testing::tone_amplitude(steady, recording.rate, 1000), 0.02);
}

TEST_F(PulseDevices, CaptureMixesConvertedStereoToMono) {
  Capture capture(host);
  ASSERT_TRUE(capture.start("second test mic").ok());
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  const Capture::Recording recording = capture.stop();
  EXPECT_EQ(recording.rate, 48000u);
  ASSERT_GE(recording.samples.size(), 48000u * 3 / 10);
  const std::vector<float> steady(recording.samples.begin() + 2400, recording.samples.end());
  EXPECT_NEAR(testing::tone_amplitude(steady, recording.rate, 660), 0.2, 0.02);
}

TEST_F(PulseDevices, CaptureRefusesEightBitSource) {
  Capture capture(host);
  const Status started = capture.start("Cheap USB Mic");
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().to_string(), "unsupported sample format U8");
}

// What the server falls back to when no microphone is left: the speakers' monitor. Recording
// from it would send what the speakers play.
TEST_F(PulseDevices, MonitorAsDefaultSourceIsNoMicrophone) {
  testing::pactl({"set-default-source", "talvane_speakers.monitor"});
  EXPECT_EQ(host.default_input_device(), std::nullopt);
  Capture capture(host);
  const Status started = capture.start("");
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().to_string(), "no microphone");
  // A microphone chosen by name is still found.
  EXPECT_TRUE(capture.start("Second Test Mic").ok());
  EXPECT_EQ(capture.stop().rate, 48000u);
}

TEST_F(PulseDevices, VanishedSourceIsReportedThroughTheErrorCallback) {
  const AudioDevice device{"talvane_alpha"};
  const StreamConfig config = host.default_input_config(device).value();
  std::promise<std::string> reported;
  std::once_flag once;
  auto stream = host.build_input_stream(
      device, config, [](InputBlock) {},
      [&](const Error& error) {
        std::call_once(once, [&] { reported.set_value(error.to_string()); });
      });
  ASSERT_TRUE(stream.ok()) << stream.error().to_string();
  ASSERT_TRUE((*stream)->play().ok());
  alpha.module.unload();
  auto message = reported.get_future();
  ASSERT_EQ(message.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(message.get(), "the audio device is no longer available");
}

TEST_F(PulseDevices, ClickPlaysWholeOnTheDefaultSink) {
  testing::FifoReader sink(speakers_fifo);
  const Status played = play_click(host);
  ASSERT_TRUE(played.ok()) << played.error().to_string();
  const std::vector<float> heard = sink.finish();

  // This sink renders faster than real time, so the stream underruns and the sink fills the
  // gaps with silence. Every sample of the tone but its silent first frame is non-zero: in
  // order, the sounding samples are the tone.
  std::vector<float> sounding;
  std::copy_if(heard.begin(), heard.end(), std::back_inserter(sounding),
               [](float s) { return s != 0; });
  const std::vector<float> click = click_samples(48000, 2);
  const std::vector<float> tone(click.begin() + 2, click.end());
  ASSERT_EQ(sounding.size(), tone.size()) << heard.size() << " samples heard";
  for (std::size_t i = 0; i < tone.size(); ++i)
    ASSERT_NEAR(sounding[i], tone[i], 1e-6) << "sample " << i;

  std::vector<float> mono;
  for (std::size_t i = 0; i + 1 < sounding.size(); i += 2)
    mono.push_back((sounding[i] + sounding[i + 1]) / 2);
  const double at_880 = testing::tone_amplitude(mono, 48000, 880);
  EXPECT_GT(at_880, 0.05);
  EXPECT_GT(at_880, 10 * testing::tone_amplitude(mono, 48000, 440));
}

// A null sink plays at the pace of real time, as speakers do, and its monitor hears what it
// plays: the click's stream must stay until the tone has been played to its last sample.
TEST_F(PulseDevices, ClickPlaysWholeOnARealTimeSink) {
  PulseModule paced = null_sink("talvane_paced", "Paced Speakers", "float32le", 48000);
  testing::pactl({"set-default-sink", "talvane_paced"});
  // An idle null sink renders in blocks of up to two seconds; a steady stream of silence with
  // a short buffer keeps it rendering in small blocks, as a sound card does.
  auto silence = host.build_output_stream(
      {"talvane_paced"}, {48000, 2, SampleFormat::F32},
      [](std::span<float> block) { std::fill(block.begin(), block.end(), 0.0f); },
      [](const Error&) {});
  ASSERT_TRUE(silence.ok()) << silence.error().to_string();
  ASSERT_TRUE((*silence)->play().ok());
  const AudioDevice monitor{"talvane_paced.monitor"};
  const auto config = host.default_input_config(monitor);
  ASSERT_TRUE(config.ok()) << config.error().to_string();
  ASSERT_EQ(*config, (StreamConfig{48000, 2, SampleFormat::F32}));

  std::mutex mutex;
  std::vector<float> heard;
  auto recording = host.build_input_stream(
      monitor, *config,
      [&](InputBlock block) {
        const auto samples = block.as<float>();
        std::lock_guard lock(mutex);
        heard.insert(heard.end(), samples.begin(), samples.end());
      },
      [](const Error&) {});
  ASSERT_TRUE(recording.ok()) << recording.error().to_string();
  ASSERT_TRUE((*recording)->play().ok());
  // The sink may finish a long block it began while idle: the click comes once it is steady.
  const auto heard_so_far = [&] {
    std::lock_guard lock(mutex);
    return heard.size();
  };
  for (int wait = 0; wait < 500 && heard_so_far() < 48000 * 2 / 5; ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(heard_so_far(), 48000u * 2 / 5) << "the sink does not play";

  const Status played = play_click(host);
  ASSERT_TRUE(played.ok()) << played.error().to_string();
  // What the sink played before the stream went is in the monitor a little later.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  recording->reset();

  // The monitor may miss the first milliseconds: when the click starts, the sink re-renders
  // what it had rendered ahead, after the monitor passed the first version on. So the sounding
  // samples must be the tone's whole tail, and most of the tone.
  std::vector<float> sounding;
  std::copy_if(heard.begin(), heard.end(), std::back_inserter(sounding),
               [](float s) { return s != 0; });
  const std::vector<float> click = click_samples(48000, 2);
  const std::vector<float> tone(click.begin() + 2, click.end());
  ASSERT_LE(sounding.size(), tone.size());
  ASSERT_GE(sounding.size(), tone.size() * 3 / 4) << "most of the tone never sounded";
  const std::size_t missed = tone.size() - sounding.size();
  for (std::size_t i = 0; i < sounding.size(); ++i) {
    ASSERT_NEAR(sounding[i], tone[missed + i], 1e-6)
        << "sample " << missed + i << " of the tone: the tone's end was cut off";
  }
}

TEST_F(PulseDevices, ClickPlaysOnASixteenBitSink) {
  testing::pactl({"set-default-sink", "talvane_spare"});
  const Status played = play_click(host);
  EXPECT_TRUE(played.ok()) << played.error().to_string();
}

// Passes everything through to the real host, noting when the first input block arrives.
class FirstBlockClock : public AudioHost {
 public:
  explicit FirstBlockClock(AudioHost& inner) : inner_(inner) {}

  std::optional<std::chrono::steady_clock::time_point> first_block() {
    std::lock_guard lock(mutex_);
    return first_;
  }

  Result<std::vector<AudioDevice>> input_devices() override { return inner_.input_devices(); }
  Result<std::string> device_name(const AudioDevice& d) override { return inner_.device_name(d); }
  std::optional<AudioDevice> default_input_device() override {
    return inner_.default_input_device();
  }
  std::optional<AudioDevice> default_output_device() override {
    return inner_.default_output_device();
  }
  Result<StreamConfig> default_input_config(const AudioDevice& d) override {
    return inner_.default_input_config(d);
  }
  Result<StreamConfig> default_output_config(const AudioDevice& d) override {
    return inner_.default_output_config(d);
  }
  Result<std::unique_ptr<AudioStream>> build_input_stream(const AudioDevice& d,
                                                          const StreamConfig& c,
                                                          InputDataCallback on_data,
                                                          StreamErrorCallback on_error) override {
    {
      std::lock_guard lock(mutex_);
      first_.reset();
    }
    return inner_.build_input_stream(
        d, c,
        [this, on_data = std::move(on_data)](InputBlock block) {
          {
            std::lock_guard lock(mutex_);
            if (!first_)
              first_ = std::chrono::steady_clock::now();
          }
          on_data(block);
        },
        std::move(on_error));
  }
  Result<std::unique_ptr<AudioStream>> build_output_stream(const AudioDevice& d,
                                                           const StreamConfig& c,
                                                           OutputDataCallback on_data,
                                                           StreamErrorCallback on_error) override {
    return inner_.build_output_stream(d, c, std::move(on_data), std::move(on_error));
  }

 private:
  AudioHost& inner_;
  std::mutex mutex_;
  std::optional<std::chrono::steady_clock::time_point> first_;
};

// Reports (does not judge) how long a recording takes from start() to its first samples.
TEST_F(PulseDevices, FirstSamplesArriveAfterStart) {
  FirstBlockClock clock(host);
  Capture capture(clock);
  std::vector<double> delays;
  for (int run = 0; run < 7; ++run) {
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(capture.start("Talvane Test Microphone").ok());
    std::optional<std::chrono::steady_clock::time_point> first;
    for (int wait = 0; wait < 1000 && !first; ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      first = clock.first_block();
    }
    ASSERT_TRUE(first.has_value()) << "no samples within a second";
    delays.push_back(std::chrono::duration<double, std::milli>(*first - started).count());
    capture.stop();
  }
  std::sort(delays.begin(), delays.end());
  const std::string summary = "start to first block: median " +
                              std::to_string(delays[delays.size() / 2]) + " ms, max " +
                              std::to_string(delays.back()) + " ms";
  std::printf("%s\n", summary.c_str());
  RecordProperty("first_block_ms", summary);
}

// A server that is missing, or that accepts the connection and then never answers.
class UnreachableServer : public ::testing::Test {
 protected:
  UnreachableServer() {
    const char* current = std::getenv("PULSE_SERVER");
    if (current != nullptr)
      saved_ = current;
  }
  ~UnreachableServer() override {
    if (saved_) {
      setenv("PULSE_SERVER", saved_->c_str(), 1);
    } else {
      unsetenv("PULSE_SERVER");
    }
  }

 private:
  std::optional<std::string> saved_;
};

TEST_F(UnreachableServer, MissingServerGivesClearErrorsAndNoMicrophone) {
  setenv("PULSE_SERVER", ("unix:" + testing::private_path("absent")).c_str(), 1);
  PulseAudioHost host;
  const auto devices = host.input_devices();
  ASSERT_FALSE(devices.ok());
  EXPECT_THAT(devices.error().to_string(), HasSubstr("connect to the sound server: "));
  EXPECT_THAT(input_names(host), IsEmpty());
  EXPECT_EQ(host.default_output_device(), std::nullopt);
  Capture capture(host);
  const Status started = capture.start("");
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().to_string(), "no microphone");
  EXPECT_EQ(play_click(host).error().to_string(), "no default output device");
}

TEST_F(UnreachableServer, SilentServerTimesOutInsteadOfHanging) {
  const std::string path = testing::private_path("silent");
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::copy(path.begin(), path.end(), address.sun_path);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  setenv("PULSE_SERVER", ("unix:" + path).c_str(), 1);

  PulseAudioHost host;
  const auto devices = host.input_devices();
  ::close(listener);
  ASSERT_FALSE(devices.ok());
  EXPECT_EQ(devices.error().to_string(), "connect to the sound server: timed out");
}

}  // namespace
}  // namespace talvane
