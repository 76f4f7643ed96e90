// Recording and playback streams on the sound server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio_host.h"
#include "platform/linux/loop_pulse.h"

struct pa_stream;

namespace talvane {

class PulseStream : public AudioStream {
 public:
  // Under no lock. The stream is connected, paused, when these return.
  static Result<std::unique_ptr<AudioStream>> record(PulseLoop& loop, const std::string& source,
                                                     const StreamConfig& config,
                                                     InputDataCallback on_data,
                                                     StreamErrorCallback on_error);
  static Result<std::unique_ptr<AudioStream>> playback(PulseLoop& loop, const std::string& sink,
                                                       const StreamConfig& config,
                                                       OutputDataCallback on_data,
                                                       StreamErrorCallback on_error);

  ~PulseStream() override;
  Status play() override;
  Status drain() override;

  PulseStream(PulseLoop& loop, StreamErrorCallback on_error);

 private:
  Status connect(bool recording, const std::string& device, const StreamConfig& config);
  void release();

  static void on_state(pa_stream* stream, void* userdata);
  static void on_read(pa_stream* stream, std::size_t bytes, void* userdata);
  static void on_write(pa_stream* stream, std::size_t bytes, void* userdata);

  PulseLoop& loop_;
  pa_stream* stream_ = nullptr;
  InputDataCallback on_data_;
  OutputDataCallback on_fill_;
  StreamErrorCallback on_error_;
  std::size_t sample_bytes_ = 1;
  std::size_t frame_bytes_ = 1;
  bool ready_ = false;
  bool failed_ = false;
  // A playback stream being drained writes nothing more.
  bool draining_ = false;
  // Holds a block whose start is not aligned for its sample type, a piece at a time: 16 KiB,
  // 64 frames even of the widest format.
  static constexpr std::size_t kAlignedWords = 2048;
  std::vector<std::uint64_t> aligned_;
};

}  // namespace talvane
