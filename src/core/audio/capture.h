// Microphone capture: records the chosen input device into one mono float buffer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "platform/audio_host.h"

namespace talvane {

// The mono samples of one recording, shared by the capture and its stream's data callback.
struct SampleBuffer {
  std::mutex mutex;
  std::vector<float> samples;
};

// Mixes a block of interleaved samples to mono (the plain average of the channels) and appends
// it. A channel count of 0 or 1 appends the block unchanged.
void append(SampleBuffer& buffer, std::span<const float> block, std::uint16_t channels);

// The names of all devices that can record, in the system's order; unreadable names are left
// out, and an unavailable device list gives an empty list.
std::vector<std::string> input_names(AudioHost& host);

// The worker's recorder. Not thread-safe: one thread calls start and stop.
class Capture {
 public:
  explicit Capture(AudioHost& host);
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // Ends any running recording (dropping its samples) and starts recording from the device
  // whose name matches `device_name`, or the default input when it is blank or matches none.
  Status start(std::string_view device_name);

  struct Recording {
    std::vector<float> samples;  // mono
    std::uint32_t rate;          // Hz, at least 1
  };
  // Releases the stream, then hands over what it recorded; leaves the capture idle and empty.
  Recording stop();

  // The rate of the running recording, as stop() will report it.
  std::uint32_t rate() const;
  // Reads the running recording while it grows, from any thread: appends to `out` the samples
  // from index `from` on. Gives nothing more once stop() has handed the recording over.
  std::function<void(std::size_t from, std::vector<float>& out)> live() const;

 private:
  AudioHost& host_;
  std::shared_ptr<SampleBuffer> samples_;
  std::unique_ptr<AudioStream> stream_;
  std::uint32_t sample_rate_ = 0;
};

}  // namespace talvane
