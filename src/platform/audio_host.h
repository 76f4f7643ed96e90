// The system's audio devices and streams, as microphone capture and the click use them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"

namespace talvane {

enum class SampleFormat { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };

// "I8" … "F64", the names used in log lines and messages.
constexpr std::string_view sample_format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8:
      return "I8";
    case SampleFormat::I16:
      return "I16";
    case SampleFormat::I32:
      return "I32";
    case SampleFormat::I64:
      return "I64";
    case SampleFormat::U8:
      return "U8";
    case SampleFormat::U16:
      return "U16";
    case SampleFormat::U32:
      return "U32";
    case SampleFormat::U64:
      return "U64";
    case SampleFormat::F32:
      return "F32";
    case SampleFormat::F64:
      return "F64";
  }
  return "unknown";
}

struct StreamConfig {
  std::uint32_t sample_rate = 0;  // Hz
  std::uint16_t channels = 0;
  SampleFormat format = SampleFormat::F32;

  friend bool operator==(const StreamConfig&, const StreamConfig&) = default;
};

// A device as the host knows it: `id` is the host's own key for it (a PulseAudio source or
// sink name, a Core Audio device id), not meant for people.
struct AudioDevice {
  std::string id;

  friend bool operator==(const AudioDevice&, const AudioDevice&) = default;
};

// One block of interleaved input samples in the stream's sample format: `samples` values
// (not frames), aligned for that format's type.
struct InputBlock {
  const void* data = nullptr;
  std::size_t samples = 0;

  template <class T>
  std::span<const T> as() const {
    return {static_cast<const T*>(data), samples};
  }
};

// Callbacks run on the host's audio thread, one at a time per stream, and must not block on
// anything but a short lock.
using InputDataCallback = std::function<void(InputBlock block)>;
// Fills every slot of the block (interleaved F32 samples).
using OutputDataCallback = std::function<void(std::span<float> block)>;
// An error of a running stream, e.g. its device went away.
using StreamErrorCallback = std::function<void(const Error& error)>;

// A built stream. Destroying it releases it: it stops for good, and once the destructor has
// returned no callback of the stream runs any more.
class AudioStream {
 public:
  virtual ~AudioStream() = default;
  virtual Status play() = 0;
  // Playback: asks the data callback for nothing more and returns once the device has played
  // everything the callback gave it, so that releasing the stream cuts nothing off; fails
  // after a time limit. Recording: returns at once.
  virtual Status drain() = 0;
};

class AudioHost {
 public:
  virtual ~AudioHost() = default;

  // The devices that can record, in the system's order; fails when the list is unavailable.
  virtual Result<std::vector<AudioDevice>> input_devices() = 0;
  // The name people know the device by.
  virtual Result<std::string> device_name(const AudioDevice& device) = 0;
  virtual std::optional<AudioDevice> default_input_device() = 0;
  virtual std::optional<AudioDevice> default_output_device() = 0;
  virtual Result<StreamConfig> default_input_config(const AudioDevice& device) = 0;
  virtual Result<StreamConfig> default_output_config(const AudioDevice& device) = 0;

  // Streams start paused; play() starts them. The configuration is used unchanged; the block
  // size is the host's choice.
  virtual Result<std::unique_ptr<AudioStream>> build_input_stream(const AudioDevice& device,
                                                                  const StreamConfig& config,
                                                                  InputDataCallback on_data,
                                                                  StreamErrorCallback on_error) = 0;
  virtual Result<std::unique_ptr<AudioStream>> build_output_stream(
      const AudioDevice& device, const StreamConfig& config, OutputDataCallback on_data,
      StreamErrorCallback on_error) = 0;
};

}  // namespace talvane
