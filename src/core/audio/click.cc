#include "core/audio/click.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/config/config.h"
#include "core/log/log.h"

namespace talvane {
namespace {

// A device asks for the 40 ms tone in real time; one that has not taken it all by then has
// stalled, and the click gives up on it.
constexpr auto kHandOutLimit = std::chrono::milliseconds(1000);

void report_stream_error(const Error& error) {
  fmt::print(stderr, "talvane click: {}\n", error);
}

void log_click_failure(const Error& error) {
  logger(kLogSound)->debug("click sound: {}", error);
}

}  // namespace

std::vector<float> click_samples(std::uint32_t rate, std::uint16_t channels) {
  // Single precision throughout, so every device gets the same tone bit for bit.
  const float rate_f = static_cast<float>(rate);
  const auto frames = static_cast<std::size_t>(rate_f * 0.04f);
  const std::size_t rise_frames = frames / 8;
  const float frames_f = static_cast<float>(frames);
  const float rise = frames_f / 8.0f;
  const float fall = frames_f * 7.0f * 0.125f;

  std::vector<float> samples;
  samples.reserve(frames * channels);
  for (std::size_t j = 0; j < frames; ++j) {
    const float jf = static_cast<float>(j);
    float envelope =
        j < rise_frames ? jf / rise : 1.0f - (jf - static_cast<float>(rise_frames)) / fall;
    envelope = std::clamp(envelope, 0.0f, 1.0f);
    const float tone = std::sin((jf / rate_f) * 5529.203f);
    const float sample = tone * 0.18f * envelope;
    samples.insert(samples.end(), channels, sample);
  }
  return samples;
}

void fill_click_block(ClickPlayback& playback, std::span<float> block) {
  bool ended = false;
  {
    std::lock_guard lock(playback.mutex);
    const bool before_end = playback.position < playback.samples.size();
    for (float& slot : block) {
      if (playback.position < playback.samples.size()) {
        slot = playback.samples[playback.position++];
      } else {
        slot = 0.0f;
      }
    }
    ended = before_end && playback.position == playback.samples.size();
  }
  if (ended)
    playback.handed_out.notify_all();
}

Status play_click(AudioHost& host) {
  const std::optional<AudioDevice> device = host.default_output_device();
  if (!device)
    return Error("no default output device");
  auto config = host.default_output_config(*device);
  if (!config.ok())
    return std::move(config).error();

  auto playback = std::make_shared<ClickPlayback>();
  playback->samples = click_samples(config->sample_rate, config->channels);
  playback->position = 0;

  if (config->format != SampleFormat::F32) {
    return Error(fmt::format("unsupported output format {}", sample_format_name(config->format)));
  }
  auto stream = host.build_output_stream(
      *device, *config, [playback](std::span<float> block) { fill_click_block(*playback, block); },
      report_stream_error);
  if (!stream.ok())
    return std::move(stream).error();
  if (Status played = (*stream)->play(); !played.ok())
    return std::move(played).error();

  // Released only once the device has played the tone to its end: a fixed time cut the tail
  // off on devices that play in real time behind a buffer.
  {
    std::unique_lock lock(playback->mutex);
    (void)playback->handed_out.wait_for(lock, kHandOutLimit, [&playback] {
      return playback->position >= playback->samples.size();
    });
  }
  Status drained = (*stream)->drain();
  stream.value().reset();
  return drained;
}

void play_click_if_enabled(AudioHost& host) {
  if (!load_or_default().click_sound)
    return;
  try {
    std::thread([&host] {
      if (Status played = play_click(host); !played.ok())
        log_click_failure(played.error());
    }).detach();
  } catch (const std::system_error& failure) {
    // No thread, no click; the recording goes on regardless.
    log_click_failure(Error(failure.what()).context("start click thread"));
  }
}

}  // namespace talvane
