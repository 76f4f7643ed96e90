#include "core/audio/capture.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/audio/capture_buffer.h"
#include "core/base/text.h"
#include "core/log/log.h"

namespace talvane {

// One recording as its stream, its keeper and the worker share it.
struct LiveRecording {
  explicit LiveRecording(std::uint32_t rate);
  // Any thread, the audio thread included: never blocks.
  void wake();

  CaptureBuffer buffer;
  std::atomic<std::uint32_t> wakes{0};
  std::mutex mutex;  // guards the two below
  std::vector<std::string> errors;
  bool stopping = false;
};

namespace {

struct NamedDevice {
  AudioDevice device;
  std::string name;
};

// The devices that can record and have a readable name; empty when the list is unavailable.
std::vector<NamedDevice> named_input_devices(AudioHost& host) {
  std::vector<NamedDevice> named;
  auto devices = host.input_devices();
  if (!devices.ok())
    return named;
  for (auto& device : *devices) {
    auto name = host.device_name(device);
    if (name.ok())
      named.push_back({std::move(device), std::move(name).value()});
  }
  return named;
}

// An exact match (ignoring ASCII case) wins over the first device whose name contains the
// wanted text, so that "USB" can still pick a device called exactly "usb".
std::optional<AudioDevice> find_input_device(AudioHost& host, std::string_view wanted) {
  const std::vector<NamedDevice> devices = named_input_devices(host);
  const std::string folded = fold_ascii_lower(wanted);
  for (const auto& candidate : devices) {
    if (fold_ascii_lower(candidate.name) == folded)
      return candidate.device;
  }
  for (const auto& candidate : devices) {
    if (fold_ascii_lower(candidate.name).find(folded) != std::string::npos) {
      return candidate.device;
    }
  }
  return std::nullopt;
}

// Empty blocks kept ahead of the audio thread: two seconds of samples, so a keeper held up
// by a busy machine still finds the room linked in time.
std::size_t spare_blocks_for(std::uint32_t rate) {
  return std::max<std::size_t>(4, std::size_t{rate} * 2 / CaptureBuffer::kBlockSamples + 1);
}

// The keeper thread: tops the buffer up whenever the audio thread entered a new block, and
// writes the stream's errors out, until the recording ends.
void keep(LiveRecording& live) {
  for (;;) {
    const std::uint32_t seen = live.wakes.load(std::memory_order_acquire);
    live.buffer.top_up();
    std::vector<std::string> errors;
    bool stopping = false;
    {
      std::lock_guard lock(live.mutex);
      errors.swap(live.errors);
      stopping = live.stopping;
    }
    for (const std::string& error : errors)
      fmt::print(stderr, "talvane audio: {}\n", error);
    if (stopping)
      return;
    live.wakes.wait(seen, std::memory_order_acquire);
  }
}

template <class Sample>
InputDataCallback mixing_input(std::shared_ptr<LiveRecording> live, std::uint16_t channels) {
  return [live = std::move(live), channels](InputBlock block) {
    if (live->buffer.append(block.as<Sample>(), channels))
      live->wake();
  };
}

}  // namespace

LiveRecording::LiveRecording(std::uint32_t rate) : buffer(spare_blocks_for(rate)) {}

void LiveRecording::wake() {
  wakes.fetch_add(1, std::memory_order_release);
  wakes.notify_one();
}

std::vector<std::string> input_names(AudioHost& host) {
  std::vector<std::string> names;
  for (auto& named : named_input_devices(host))
    names.push_back(std::move(named.name));
  return names;
}

Capture::Capture(AudioHost& host) : host_(host) {}

Capture::~Capture() {
  (void)stop();
}

Status Capture::start(std::string_view device_name) {
  stop();

  std::optional<AudioDevice> device;
  const std::string_view wanted = trim_unicode(device_name);
  if (!wanted.empty()) {
    device = find_input_device(host_, wanted);
    if (!device) {
      logger(kLogAudio)->warn("microphone {} not found; using system default",
                              escaped_quoted(device_name));
    }
  }
  if (!device)
    device = host_.default_input_device();
  if (!device)
    return Error("no microphone");

  auto name = host_.device_name(*device);
  const std::string shown = name.ok() ? std::move(name).value() : std::string("unknown");

  auto config = host_.default_input_config(*device);
  if (!config.ok())
    return std::move(config).error();
  // Kept even when the stream then fails, so stop() still reports the device's rate.
  sample_rate_ = config->sample_rate;
  const std::uint16_t channels = config->channels;
  logger(kLogAudio)->info("mic {} {} Hz {} ch {}", escaped_quoted(shown), config->sample_rate,
                          channels, sample_format_name(config->format));

  auto live = std::make_shared<LiveRecording>(config->sample_rate);
  InputDataCallback on_data;
  switch (config->format) {
    case SampleFormat::F32:
      on_data = mixing_input<float>(live, channels);
      break;
    case SampleFormat::I16:
      on_data = mixing_input<std::int16_t>(live, channels);
      break;
    case SampleFormat::I32:
      on_data = mixing_input<std::int32_t>(live, channels);
      break;
    default:
      return Error(fmt::format("unsupported sample format {}", sample_format_name(config->format)));
  }
  // Errors may come on the audio thread: they are only handed to the keeper there.
  auto on_error = [live](const Error& error) {
    {
      std::lock_guard lock(live->mutex);
      live->errors.push_back(error.to_string());
    }
    live->wake();
  };

  auto stream = host_.build_input_stream(*device, *config, std::move(on_data), on_error);
  if (!stream.ok())
    return std::move(stream).error();
  live_ = std::move(live);
  stream_ = std::move(stream).value();
  try {
    keeper_ = std::thread(keep, std::ref(*live_));
  } catch (const std::system_error& error) {
    (void)stop();
    return Error(error.what()).context("start the audio keeper thread");
  }
  if (Status played = stream_->play(); !played.ok()) {
    (void)stop();
    return std::move(played).error();
  }
  return {};
}

Capture::Recording Capture::stop() {
  // Releasing the stream first means no block of this recording can arrive after the handover.
  stream_.reset();
  std::vector<float> taken;
  if (live_) {
    if (keeper_.joinable()) {
      {
        std::lock_guard lock(live_->mutex);
        live_->stopping = true;
      }
      live_->wake();
      keeper_.join();
    }
    live_->buffer.read(0, taken);
    if (const std::size_t lost = live_->buffer.lost(); lost > 0) {
      logger(kLogAudio)->warn("{} samples lost: the recording outran its buffer", lost);
    }
    live_.reset();
  }
  return {std::move(taken), rate()};
}

std::uint32_t Capture::rate() const {
  return std::max<std::uint32_t>(sample_rate_, 1);
}

std::function<void(std::size_t, std::vector<float>&)> Capture::live() const {
  return [live = live_](std::size_t from, std::vector<float>& out) {
    if (live)
      live->buffer.read(from, out);
  };
}

}  // namespace talvane
