// Microphone capture: records the chosen input device into one mono float buffer. The audio
// thread's part never allocates, locks or prints: a keeper thread does that for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/base/error.h"
#include "platform/audio_host.h"

namespace talvane {

struct LiveRecording;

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
  // A reader of the running recording for another thread (the streamed upload): appends to
  // `out` the samples captured from index `from` on, in order, never waiting for the audio
  // thread. It holds on to the recording's buffer, so it stays safe to call after stop(); made
  // while idle, it reads nothing.
  std::function<void(std::size_t from, std::vector<float>& out)> live() const;

 private:
  AudioHost& host_;
  // Shared with the stream's callbacks and the keeper thread, which links empty blocks ahead
  // of the audio thread and writes the stream's errors out.
  std::shared_ptr<LiveRecording> live_;
  std::thread keeper_;
  std::unique_ptr<AudioStream> stream_;
  std::uint32_t sample_rate_ = 0;
};

}  // namespace talvane
