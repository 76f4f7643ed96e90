#include "core/audio/capture.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/base/text.h"
#include "core/log/log.h"

namespace talvane {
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

void report_stream_error(const Error& error) {
  fmt::print(stderr, "talvane audio: {}\n", error);
}

// Integer input is scaled into a temporary block per callback, then mixed like float input.
template <class Sample>
InputDataCallback scaled_input(std::shared_ptr<SampleBuffer> buffer, std::uint16_t channels,
                               float divisor) {
  return [buffer = std::move(buffer), channels, divisor](InputBlock block) {
    const std::span<const Sample> raw = block.as<Sample>();
    std::vector<float> scaled(raw.size());
    std::transform(raw.begin(), raw.end(), scaled.begin(),
                   [divisor](Sample s) { return static_cast<float>(s) / divisor; });
    append(*buffer, scaled, channels);
  };
}

}  // namespace

void append(SampleBuffer& buffer, std::span<const float> block, std::uint16_t channels) {
  std::lock_guard lock(buffer.mutex);
  std::vector<float>& out = buffer.samples;
  if (channels < 2) {
    out.insert(out.end(), block.begin(), block.end());
    return;
  }
  // Written by index into room made up front, so the compiler can mix many frames at once.
  const std::size_t frames = (block.size() + channels - 1) / channels;
  const std::size_t first = out.size();
  out.resize(first + frames);
  float* mono = out.data() + first;
  const float divisor = static_cast<float>(channels);
  for (std::size_t frame = 0; frame < frames; ++frame) {
    const std::size_t start = frame * channels;
    const std::size_t end = std::min(block.size(), start + channels);
    float sum = -0.0f;
    for (std::size_t i = start; i < end; ++i)
      sum += block[i];
    mono[frame] = sum / divisor;
  }
}

std::vector<std::string> input_names(AudioHost& host) {
  std::vector<std::string> names;
  for (auto& named : named_input_devices(host))
    names.push_back(std::move(named.name));
  return names;
}

Capture::Capture(AudioHost& host) : host_(host), samples_(std::make_shared<SampleBuffer>()) {}

Capture::~Capture() = default;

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

  auto buffer = std::make_shared<SampleBuffer>();
  InputDataCallback on_data;
  switch (config->format) {
    case SampleFormat::F32:
      on_data = [buffer, channels](InputBlock block) {
        append(*buffer, block.as<float>(), channels);
      };
      break;
    case SampleFormat::I16:
      on_data = scaled_input<std::int16_t>(buffer, channels, 32768.0f);
      break;
    case SampleFormat::I32:
      on_data = scaled_input<std::int32_t>(buffer, channels, 2147483648.0f);
      break;
    default:
      return Error(fmt::format("unsupported sample format {}", sample_format_name(config->format)));
  }

  auto stream = host_.build_input_stream(*device, *config, std::move(on_data), report_stream_error);
  if (!stream.ok())
    return std::move(stream).error();
  if (Status played = (*stream)->play(); !played.ok())
    return std::move(played).error();

  samples_ = std::move(buffer);
  stream_ = std::move(stream).value();
  return {};
}

Capture::Recording Capture::stop() {
  // Releasing the stream first means no block of this recording can arrive after the handover.
  stream_.reset();
  std::vector<float> taken;
  {
    std::lock_guard lock(samples_->mutex);
    taken.swap(samples_->samples);
  }
  return {std::move(taken), rate()};
}

std::uint32_t Capture::rate() const {
  return std::max<std::uint32_t>(sample_rate_, 1);
}

std::function<void(std::size_t, std::vector<float>&)> Capture::live() const {
  return [buffer = samples_](std::size_t from, std::vector<float>& out) {
    std::lock_guard lock(buffer->mutex);
    const std::vector<float>& samples = buffer->samples;
    if (from < samples.size())
      out.insert(out.end(), samples.begin() + static_cast<std::ptrdiff_t>(from), samples.end());
  };
}

}  // namespace talvane
