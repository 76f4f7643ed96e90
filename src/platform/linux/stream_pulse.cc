/*
 * Opens recording and playback streams on the PulseAudio server and moves samples between it and
 * the caller's callbacks. record() and playback() store the data callback and run connect(), which
 * returns once the stream is ready but paused; play() then starts it. From there the library calls
 * on_read or on_write for the data and on_state for changes. These callbacks share the object's
 * state with the public methods, which take the loop's lock before touching it.
 */
#include "platform/linux/stream_pulse.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <span>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <pulse/pulseaudio.h>

namespace talvane {
namespace {

// Small record fragments make the first samples arrive quickly and stopping prompt; a short
// playback buffer makes the click sound at once.
constexpr pa_usec_t kRecordFragment = 10 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kPlaybackBuffer = 20 * PA_USEC_PER_MSEC;
// A device that claims to hold more than this after a drain is not believed.
constexpr pa_usec_t kDrainedLatencyLimit = 500 * PA_USEC_PER_MSEC;

// These are the little-endian forms. A format outside the four is refused, not converted.
Result<pa_sample_format_t> pulse_format(SampleFormat format) {
  switch (format) {
    case SampleFormat::I16:
      return PA_SAMPLE_S16LE;
    case SampleFormat::I32:
      return PA_SAMPLE_S32LE;
    case SampleFormat::F32:
      return PA_SAMPLE_FLOAT32LE;
    case SampleFormat::U8:
      return PA_SAMPLE_U8;
    default:
      return Error(fmt::format("unsupported sample format {}", sample_format_name(format)));
  }
}

// An operation can finish and still have been turned down by the server. play() and drain()
// therefore check this flag as well as the Status from finish().
void on_success(pa_stream* /*stream*/, int success, void* userdata) {
  *static_cast<int*>(userdata) = success;
}

// Tells a lost device from a lost server: if the context is still ready, only the stream has died.
// Otherwise the context's own error gives the cause.
Error stream_failure(pa_stream* stream) {
  pa_context* context = pa_stream_get_context(stream);
  if (context != nullptr && pa_context_get_state(context) == PA_CONTEXT_READY)
    return Error("the audio device is no longer available");
  const std::string cause =
      context != nullptr ? pa_strerror(pa_context_errno(context)) : "no connection";
  return Error(cause).context("lost the connection to the sound server");
}

}  // namespace

PulseStream::PulseStream(PulseLoop& loop, StreamErrorCallback on_error)
    : loop_(loop), on_error_(std::move(on_error)) {}

// Once release() has run under the lock, the library no longer calls into this object, so its
// callbacks and buffers can be destroyed.
PulseStream::~PulseStream() {
  PulseLoop::Lock lock(loop_);
  release();
}

// Call with the loop's lock held. A second call does nothing, which matters because connect()
// releases after a failure and the destructor then releases again.
void PulseStream::release() {
  if (stream_ == nullptr)
    return;
  // The callbacks go first, so that the state change caused by disconnecting is not taken for a
  // lost device and does not reach an object being destroyed.
  pa_stream_set_state_callback(stream_, nullptr, nullptr);
  pa_stream_set_read_callback(stream_, nullptr, nullptr);
  pa_stream_set_write_callback(stream_, nullptr, nullptr);
  pa_stream_disconnect(stream_);
  pa_stream_unref(stream_);
  stream_ = nullptr;
}

Result<std::unique_ptr<AudioStream>> PulseStream::record(PulseLoop& loop, const std::string& source,
                                                         const StreamConfig& config,
                                                         InputDataCallback on_data,
                                                         StreamErrorCallback on_error) {
  auto stream = std::make_unique<PulseStream>(loop, std::move(on_error));
  stream->on_data_ = std::move(on_data);
  // Declared after `stream`, so on a failed connect the lock is let go before the stream's
  // destructor takes it for itself.
  PulseLoop::Lock lock(loop);
  if (Status connected = stream->connect(true, source, config); !connected.ok())
    return std::move(connected).error();
  return std::unique_ptr<AudioStream>(std::move(stream));
}

Result<std::unique_ptr<AudioStream>> PulseStream::playback(PulseLoop& loop, const std::string& sink,
                                                           const StreamConfig& config,
                                                           OutputDataCallback on_data,
                                                           StreamErrorCallback on_error) {
  // on_write() hands the server's buffer to the callback as floats, so no other format can be
  // played.
  if (config.format != SampleFormat::F32)
    return Error(fmt::format("unsupported output format {}", sample_format_name(config.format)));
  auto stream = std::make_unique<PulseStream>(loop, std::move(on_error));
  stream->on_fill_ = std::move(on_data);
  PulseLoop::Lock lock(loop);
  if (Status connected = stream->connect(false, sink, config); !connected.ok())
    return std::move(connected).error();
  return std::unique_ptr<AudioStream>(std::move(stream));
}

// Call with the loop's lock held and the data callback already stored. On failure the stream is
// released again, and the error names the step and the device.
Status PulseStream::connect(bool recording, const std::string& device, const StreamConfig& config) {
  const std::string step =
      fmt::format("open {} stream on {}", recording ? "recording" : "playback", device);
  auto context = loop_.context();
  if (!context.ok())
    return std::move(context).error().context(step);
  auto format = pulse_format(config.format);
  if (!format.ok())
    return std::move(format).error().context(step);
  // Checked before the cast below to eight bits, which would turn 258 channels into 2.
  if (config.channels > PA_CHANNELS_MAX)
    return Error(fmt::format("{} channels", config.channels)).context(step);
  const pa_sample_spec spec{*format, config.sample_rate,
                            static_cast<std::uint8_t>(config.channels)};
  if (pa_sample_spec_valid(&spec) == 0)
    return Error(fmt::format("invalid stream format: {} Hz, {} channels", config.sample_rate,
                             config.channels))
        .context(step);
  // The extending form gives auxiliary positions to channels beyond a standard layout, so an
  // unusual channel count still gets a map.
  pa_channel_map map{};
  pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
  // A sample is one channel's value and a frame is one sample for each channel: 2 and 4 bytes for
  // I16 stereo. The data callbacks divide by these, so they are set before the stream exists.
  sample_bytes_ = pa_sample_size(&spec);
  frame_bytes_ = pa_frame_size(&spec);
  if (recording)
    aligned_.assign(kAlignedWords, 0);

  stream_ = pa_stream_new(*context, recording ? "recording" : "click", &spec, &map);
  if (stream_ == nullptr)
    return Error(loop_.last_error()).context(step);
  pa_stream_set_state_callback(stream_, on_state, this);

  // The largest value leaves a field to the server. Only the field that sets the latency for the
  // stream's direction is filled in below.
  pa_buffer_attr attributes{};
  attributes.maxlength = static_cast<std::uint32_t>(-1);
  attributes.tlength = static_cast<std::uint32_t>(-1);
  attributes.prebuf = static_cast<std::uint32_t>(-1);
  attributes.minreq = static_cast<std::uint32_t>(-1);
  attributes.fragsize = static_cast<std::uint32_t>(-1);
  // The stream must not wander to another device when its own disappears: that is reported.
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED |
                                                    PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
  int connected = 0;
  if (recording) {
    // For 16-bit mono at 48000 Hz, 10 ms is 480 frames, or 960 bytes.
    attributes.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kRecordFragment, &spec));
    pa_stream_set_read_callback(stream_, on_read, this);
    connected = pa_stream_connect_record(stream_, device.c_str(), &attributes, flags);
  } else {
    attributes.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kPlaybackBuffer, &spec));
    pa_stream_set_write_callback(stream_, on_write, this);
    connected =
        pa_stream_connect_playback(stream_, device.c_str(), &attributes, flags, nullptr, nullptr);
  }
  // Connecting can fail at once, never settle, or settle in a state other than ready. Each case
  // keeps its own error, recorded before release() takes the stream down.
  Status status;
  if (connected < 0) {
    status = Error(loop_.last_error()).context(step);
  } else if (!loop_.wait_until([this] {
               const pa_stream_state_t state = pa_stream_get_state(stream_);
               return state != PA_STREAM_UNCONNECTED && state != PA_STREAM_CREATING;
             })) {
    status = Error("timed out").context(step);
  } else if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
    status = Error(loop_.last_error()).context(step);
  }
  if (!status.ok())
    release();
  return status;
}

Status PulseStream::play() {
  PulseLoop::Lock lock(loop_);
  if (stream_ == nullptr || failed_)
    return Error("the audio device is no longer available").context("start stream");
  int success = 0;
  if (Status done = loop_.finish(pa_stream_cork(stream_, 0, on_success, &success), "start stream");
      !done.ok())
    return done;
  if (success == 0)
    return Error(loop_.last_error()).context("start stream");
  return {};
}

// A recording has no on_fill_ and returns at once. For playback this is final: draining_ is never
// cleared, so on_write() supplies nothing more afterwards.
Status PulseStream::drain() {
  pa_usec_t still_buffered = 0;
  {
    PulseLoop::Lock lock(loop_);
    if (!on_fill_)
      return {};
    if (stream_ == nullptr || failed_)
      return Error("the audio device is no longer available").context("drain stream");
    // Set before the drain is requested, or on_write() could go on adding sound behind it.
    draining_ = true;
    int success = 0;
    if (Status done = loop_.finish(pa_stream_drain(stream_, on_success, &success), "drain stream");
        !done.ok())
      return done;
    if (success == 0)
      return Error(loop_.last_error()).context("drain stream");
    // The server reports the drain once it has mixed the last sample into the device's
    // buffer. Releasing the stream then would take back what that buffer still holds, so the
    // device's latency is waited out as well.
    success = 0;
    int negative = 0;
    if (loop_.finish(pa_stream_update_timing_info(stream_, on_success, &success), "drain stream")
            .ok() &&
        success != 0 && pa_stream_get_latency(stream_, &still_buffered, &negative) == 0 &&
        negative != 0) {
      // A negative latency means nothing is left to wait for, though the amount itself is given as
      // a positive number. If the timing update fails, the wait is zero as well and the drain
      // still counts as done.
      still_buffered = 0;
    }
  }
  // A reported 30 ms is waited out in full, while a reported 2 s is cut to 500 ms. The sleep comes
  // after the lock's scope, so the loop is not held up by it.
  still_buffered = std::min(still_buffered, pa_usec_t{kDrainedLatencyLimit});
  std::this_thread::sleep_for(std::chrono::microseconds(still_buffered));
  return {};
}

// A failure before the stream was ever ready is left to connect(), which returns it. Later ones go
// to on_error_, and failed_ keeps that to a single report. The signal lets connect() look at the
// state again.
void PulseStream::on_state(pa_stream* stream, void* userdata) {
  auto* self = static_cast<PulseStream*>(userdata);
  const pa_stream_state_t state = pa_stream_get_state(stream);
  if (state == PA_STREAM_READY)
    self->ready_ = true;
  if (!PA_STREAM_IS_GOOD(state) && self->ready_ && !self->failed_) {
    self->failed_ = true;
    self->on_error_(stream_failure(stream));
  }
  self->loop_.signal();
}

// Empties the queue, since more than one block may be waiting. Blocks are counted in samples
// across all channels: 960 bytes of I16 are 480 samples.
void PulseStream::on_read(pa_stream* stream, std::size_t /*bytes*/, void* userdata) {
  auto* self = static_cast<PulseStream*>(userdata);
  for (;;) {
    const void* data = nullptr;
    std::size_t bytes = 0;
    if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
      return;
    // A hole (data == nullptr) carries no samples.
    if (data != nullptr) {
      if (reinterpret_cast<std::uintptr_t>(data) % self->sample_bytes_ == 0) {
        self->on_data_(InputBlock{data, bytes / self->sample_bytes_});
      } else {
        // Through the room made at the start, whole frames at a time: nothing is allocated
        // on this thread.
        const std::size_t room =
            self->aligned_.size() * sizeof(std::uint64_t) / self->frame_bytes_ * self->frame_bytes_;
        // With 12-byte frames, room is 16380 of the 16384 bytes, so a block of 24000 goes out as
        // 16380 and then 7620. No frame is split between two calls.
        for (std::size_t at = 0; at < bytes;) {
          const std::size_t piece = std::min(room, bytes - at);
          std::memcpy(self->aligned_.data(), static_cast<const char*>(data) + at, piece);
          self->on_data_(InputBlock{self->aligned_.data(), piece / self->sample_bytes_});
          at += piece;
        }
      }
    }
    // Holes have to be dropped too, or the next peek would return the same one. The data pointer
    // is valid only until this call, so it comes after on_data_.
    pa_stream_drop(stream);
  }
}

// Loops because the library may offer a smaller buffer than was asked for.
void PulseStream::on_write(pa_stream* stream, std::size_t bytes, void* userdata) {
  auto* self = static_cast<PulseStream*>(userdata);
  if (self->draining_)
    return;
  while (bytes > 0) {
    void* data = nullptr;
    std::size_t size = bytes;
    if (pa_stream_begin_write(stream, &data, &size) < 0 || data == nullptr)
      return;
    size = std::min(size, bytes);
    // Only whole frames are written: 1003 bytes with 8-byte frames become 1000, or 250 floats. A
    // remainder smaller than a frame is given back below.
    size -= size % self->frame_bytes_;
    if (size == 0) {
      pa_stream_cancel_write(stream);
      return;
    }
    // The whole span is sent whatever the callback does, so it must fill all of it, with silence
    // if it has no more sound.
    self->on_fill_(std::span<float>(static_cast<float*>(data), size / sizeof(float)));
    if (pa_stream_write(stream, data, size, nullptr, 0, PA_SEEK_RELATIVE) < 0)
      return;
    bytes -= size;
  }
}

}  // namespace talvane
