// The short 880 Hz click that marks the start and the end of a recording.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "core/base/error.h"
#include "platform/audio_host.h"

namespace talvane {

// When the configuration's click switch is on, plays one click on a thread of its own through
// the default output device. Returns at once; `host` must outlive the click.
void play_click_if_enabled(AudioHost& host);

// Plays one click and returns once the device has played all of it (bounded by time limits
// when the device stalls), releasing the stream only then.
Status play_click(AudioHost& host);

// The whole 40 ms tone for an output of `rate` Hz and `channels` channels, interleaved.
std::vector<float> click_samples(std::uint32_t rate, std::uint16_t channels);

// A click being played: the tone and the index of the next sample to hand to the device.
struct ClickPlayback {
  std::mutex mutex;
  std::condition_variable handed_out;  // notified when the position reaches the end
  std::vector<float> samples;
  std::size_t position = 0;
};

// Fills a block the device asked for with the next samples, and zeros after the end.
void fill_click_block(ClickPlayback& playback, std::span<float> block);

}  // namespace talvane
