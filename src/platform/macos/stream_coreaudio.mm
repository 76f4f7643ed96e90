#include "platform/macos/stream_coreaudio.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include <AudioToolbox/AudioToolbox.h>
#include <CoreAudio/CoreAudio.h>

#include "core/audio/linear_pcm.h"
#include "core/audio/os_status.h"

namespace talvane {
namespace {

constexpr AudioObjectPropertyElement kMainElement = 0;
// AUHAL's elements: 1 carries the device's input, 0 the output to the device.
constexpr AudioUnitElement kInputElement = 1;
constexpr AudioUnitElement kOutputElement = 0;
// How long a drain waits for the device to take one more block.
constexpr auto kDrainLimit = std::chrono::seconds(1);
// A device that claims more latency than this is not believed.
constexpr double kLatencyLimitSeconds = 0.5;

AudioStreamBasicDescription core_audio_description(const StreamConfig& config) {
  const LinearPcmDescription plain = interleaved_description(config);
  AudioStreamBasicDescription asbd{};
  asbd.mSampleRate = plain.sample_rate;
  asbd.mFormatID = plain.format_id;
  asbd.mFormatFlags = plain.format_flags;
  asbd.mBytesPerPacket = plain.bytes_per_packet;
  asbd.mFramesPerPacket = plain.frames_per_packet;
  asbd.mBytesPerFrame = plain.bytes_per_frame;
  asbd.mChannelsPerFrame = plain.channels_per_frame;
  asbd.mBitsPerChannel = plain.bits_per_channel;
  return asbd;
}

// A device's going away reaches the stream through a property listener. Listeners find their
// stream's error callback here by a number, so that one running while the stream is being
// released never reaches a stream that is gone.
class DeviceAliveListeners {
 public:
  static DeviceAliveListeners& instance() {
    static auto* listeners = new DeviceAliveListeners();
    return *listeners;
  }

  std::uintptr_t add(StreamErrorCallback on_error) {
    std::lock_guard lock(mutex_);
    const std::uintptr_t token = ++last_token_;
    callbacks_.emplace(token, std::move(on_error));
    return token;
  }

  void remove(std::uintptr_t token) {
    std::lock_guard lock(mutex_);
    callbacks_.erase(token);
  }

  static OSStatus on_change(AudioObjectID device, UInt32 count,
                            const AudioObjectPropertyAddress* /*addresses*/, void* client) {
    (void)count;
    const AudioObjectPropertyAddress address{kAudioDevicePropertyDeviceIsAlive,
                                             kAudioObjectPropertyScopeGlobal, kMainElement};
    UInt32 alive = 1;
    UInt32 size = sizeof alive;
    const OSStatus status = AudioObjectGetPropertyData(device, &address, 0, nullptr, &size, &alive);
    if (status == noErr && alive != 0)
      return noErr;
    DeviceAliveListeners& self = instance();
    std::lock_guard lock(self.mutex_);
    const auto found = self.callbacks_.find(reinterpret_cast<std::uintptr_t>(client));
    if (found != self.callbacks_.end() && found->second)
      found->second(Error("the audio device is no longer available"));
    return noErr;
  }

 private:
  std::mutex mutex_;
  std::uintptr_t last_token_ = 0;
  std::map<std::uintptr_t, StreamErrorCallback> callbacks_;
};

class CoreAudioStream final : public AudioStream {
 public:
  CoreAudioStream(AudioObjectID device, const StreamConfig& config, InputDataCallback on_data,
                  OutputDataCallback on_fill, StreamErrorCallback on_error)
      : device_(device),
        config_(config),
        on_data_(std::move(on_data)),
        on_fill_(std::move(on_fill)),
        on_error_(std::move(on_error)) {}

  ~CoreAudioStream() override { release(); }

  Status open() {
    const bool recording = static_cast<bool>(on_data_);
    AudioComponentDescription wanted{};
    wanted.componentType = kAudioUnitType_Output;
    wanted.componentSubType = kAudioUnitSubType_HALOutput;
    wanted.componentManufacturer = kAudioUnitManufacturer_Apple;
    AudioComponent component = AudioComponentFindNext(nullptr, &wanted);
    if (component == nullptr)
      return Error("no audio unit for audio devices (AUHAL)");
    if (OSStatus status = AudioComponentInstanceNew(component, &unit_); status != noErr) {
      unit_ = nullptr;
      return os_status_error("AudioComponentInstanceNew", status);
    }

    const UInt32 on = 1;
    const UInt32 off = 0;
    if (Status s = set(kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input, kInputElement,
                       recording ? &on : &off, sizeof(UInt32), "enable input");
        !s.ok())
      return s;
    if (Status s = set(kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Output, kOutputElement,
                       recording ? &off : &on, sizeof(UInt32), "enable output");
        !s.ok())
      return s;
    const AudioObjectID device = device_;
    if (Status s = set(kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, &device,
                       sizeof device, "choose the device");
        !s.ok())
      return s;

    // Our side of the unit: input leaves element 1 on its output scope, output enters element
    // 0 on its input scope.
    const AudioStreamBasicDescription format = core_audio_description(config_);
    if (Status s = set(kAudioUnitProperty_StreamFormat,
                       recording ? kAudioUnitScope_Output : kAudioUnitScope_Input,
                       recording ? kInputElement : kOutputElement, &format, sizeof format,
                       "set the stream format");
        !s.ok())
      return s;

    AURenderCallbackStruct callback{};
    callback.inputProcRefCon = this;
    if (recording) {
      callback.inputProc = &CoreAudioStream::on_input;
      if (Status s = set(kAudioOutputUnitProperty_SetInputCallback, kAudioUnitScope_Global, 0,
                         &callback, sizeof callback, "set the input callback");
          !s.ok())
        return s;
    } else {
      callback.inputProc = &CoreAudioStream::on_render;
      if (Status s = set(kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input,
                         kOutputElement, &callback, sizeof callback, "set the render callback");
          !s.ok())
        return s;
    }

    if (OSStatus status = AudioUnitInitialize(unit_); status != noErr)
      return os_status_error("AudioUnitInitialize", status);
    initialized_ = true;

    if (recording) {
      // Room for the largest block the unit will ask us to render, made here rather than on
      // the real-time thread.
      UInt32 max_frames = 4096;
      UInt32 size = sizeof max_frames;
      (void)AudioUnitGetProperty(unit_, kAudioUnitProperty_MaximumFramesPerSlice,
                                 kAudioUnitScope_Global, 0, &max_frames, &size);
      reserve_input(max_frames);
      // The render callback only flags a failure; this thread writes it out.
      try {
        reporter_ = std::thread([this] { report_failures(); });
      } catch (const std::system_error& error) {
        return Error(error.what()).context("start the audio error reporter");
      }
    }

    listener_token_ = DeviceAliveListeners::instance().add(on_error_);
    const AudioObjectPropertyAddress alive{kAudioDevicePropertyDeviceIsAlive,
                                           kAudioObjectPropertyScopeGlobal, kMainElement};
    if (AudioObjectAddPropertyListener(device_, &alive, &DeviceAliveListeners::on_change,
                                       reinterpret_cast<void*>(listener_token_)) == noErr) {
      listening_ = true;
    }
    return {};
  }

  Status play() override {
    if (OSStatus status = AudioOutputUnitStart(unit_); status != noErr)
      return os_status_error("AudioOutputUnitStart", status);
    started_ = true;
    return {};
  }

  Status drain() override {
    if (!on_fill_ || !started_)
      return {};
    std::unique_lock lock(drain_mutex_);
    draining_ = true;
    // One more block asked for means the device has taken every block before it.
    const std::uint64_t asked = blocks_asked_;
    if (!drained_.wait_for(lock, kDrainLimit, [&] { return blocks_asked_ > asked; }))
      return Error("the device stopped asking for samples").context("drain stream");
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::duration<double>(output_latency_seconds()));
    return {};
  }

 private:
  Status set(AudioUnitPropertyID property, AudioUnitScope scope, AudioUnitElement element,
             const void* data, UInt32 size, const char* what) {
    const OSStatus status = AudioUnitSetProperty(unit_, property, scope, element, data, size);
    if (status != noErr)
      return os_status_error("AudioUnitSetProperty", status).context(what);
    return {};
  }

  void reserve_input(UInt32 frames) {
    const std::size_t bytes =
        static_cast<std::size_t>(frames) * sample_bytes(config_.format) * config_.channels;
    input_.assign((bytes + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t), 0);
  }

  // What the device still holds after the last block: its latency, its safety offset and one
  // buffer, in seconds.
  double output_latency_seconds() const {
    UInt32 frames = 0;
    // Typed: Apple's headers put these constants in separate enumerations.
    const AudioObjectPropertySelector selectors[] = {kAudioDevicePropertyLatency,
                                                     kAudioDevicePropertySafetyOffset,
                                                     kAudioDevicePropertyBufferFrameSize};
    for (const AudioObjectPropertySelector selector : selectors) {
      const AudioObjectPropertyAddress address{selector, kAudioObjectPropertyScopeOutput,
                                               kMainElement};
      UInt32 value = 0;
      UInt32 size = sizeof value;
      if (AudioObjectGetPropertyData(device_, &address, 0, nullptr, &size, &value) == noErr)
        frames += value;
    }
    const double seconds = config_.sample_rate > 0 ? double(frames) / config_.sample_rate : 0;
    return std::min(seconds, kLatencyLimitSeconds);
  }

  static OSStatus on_input(void* self_pointer, AudioUnitRenderActionFlags* flags,
                           const AudioTimeStamp* time, UInt32 bus, UInt32 frames,
                           AudioBufferList* /*unused*/) {
    auto* self = static_cast<CoreAudioStream*>(self_pointer);
    const std::size_t samples = static_cast<std::size_t>(frames) * self->config_.channels;
    const std::size_t bytes = samples * sample_bytes(self->config_.format);
    // More than the unit announced: no room is made on this thread, the block is dropped.
    if (bytes > self->input_.size() * sizeof(std::uint64_t)) {
      self->flag_failure(noErr);
      return noErr;
    }
    AudioBufferList list{};
    list.mNumberBuffers = 1;
    list.mBuffers[0].mNumberChannels = self->config_.channels;
    list.mBuffers[0].mDataByteSize = static_cast<UInt32>(bytes);
    list.mBuffers[0].mData = self->input_.data();
    const OSStatus status = AudioUnitRender(self->unit_, flags, time, bus, frames, &list);
    if (status != noErr) {
      self->flag_failure(status);
      return status;
    }
    self->on_data_(InputBlock{list.mBuffers[0].mData,
                              list.mBuffers[0].mDataByteSize / sample_bytes(self->config_.format)});
    return noErr;
  }

  static OSStatus on_render(void* self_pointer, AudioUnitRenderActionFlags* /*flags*/,
                            const AudioTimeStamp* /*time*/, UInt32 /*bus*/, UInt32 /*frames*/,
                            AudioBufferList* data) {
    auto* self = static_cast<CoreAudioStream*>(self_pointer);
    bool draining = false;
    {
      std::lock_guard lock(self->drain_mutex_);
      draining = self->draining_;
      ++self->blocks_asked_;
    }
    self->drained_.notify_all();
    for (UInt32 i = 0; i < data->mNumberBuffers; ++i) {
      AudioBuffer& buffer = data->mBuffers[i];
      const std::span<float> block(static_cast<float*>(buffer.mData),
                                   buffer.mDataByteSize / sizeof(float));
      if (draining)
        std::fill(block.begin(), block.end(), 0.0f);
      else
        self->on_fill_(block);
    }
    return noErr;
  }

  // The audio thread: keeps the first failure (a failing device fails every block) and wakes
  // the reporter. Never blocks or allocates.
  void flag_failure(OSStatus status) {
    if (failing_.exchange(true))
      return;
    failure_.store(status);
    failure_ready_.store(true, std::memory_order_release);
    reporter_wakes_.fetch_add(1, std::memory_order_release);
    reporter_wakes_.notify_one();
  }

  // The reporter thread, until release() ends it.
  void report_failures() {
    bool reported = false;
    for (;;) {
      const std::uint32_t seen = reporter_wakes_.load(std::memory_order_acquire);
      if (!reported && failure_ready_.load(std::memory_order_acquire)) {
        reported = true;
        const OSStatus status = failure_.load();
        if (on_error_) {
          on_error_(status == noErr ? Error("the device delivered a block larger than it announced")
                                    : os_status_error("AudioUnitRender", status));
        }
      }
      if (reporter_stopping_.load())
        return;
      reporter_wakes_.wait(seen, std::memory_order_acquire);
    }
  }

  void release() {
    if (listening_) {
      const AudioObjectPropertyAddress alive{kAudioDevicePropertyDeviceIsAlive,
                                             kAudioObjectPropertyScopeGlobal, kMainElement};
      (void)AudioObjectRemovePropertyListener(device_, &alive, &DeviceAliveListeners::on_change,
                                              reinterpret_cast<void*>(listener_token_));
    }
    if (listener_token_ != 0)
      DeviceAliveListeners::instance().remove(listener_token_);
    if (unit_ == nullptr)
      return;
    // Stopping waits for a callback in progress; none runs after it.
    if (started_)
      (void)AudioOutputUnitStop(unit_);
    if (initialized_)
      (void)AudioUnitUninitialize(unit_);
    (void)AudioComponentInstanceDispose(unit_);
    unit_ = nullptr;
    if (reporter_.joinable()) {
      reporter_stopping_ = true;
      reporter_wakes_.fetch_add(1, std::memory_order_release);
      reporter_wakes_.notify_one();
      reporter_.join();
    }
  }

  AudioObjectID device_;
  StreamConfig config_;
  InputDataCallback on_data_;
  OutputDataCallback on_fill_;
  StreamErrorCallback on_error_;
  AudioComponentInstance unit_ = nullptr;
  bool initialized_ = false;
  bool started_ = false;
  bool listening_ = false;
  std::uintptr_t listener_token_ = 0;
  // Recorded blocks land here, aligned for any sample type.
  std::vector<std::uint64_t> input_;
  // The first failure of the input callback, handed to the reporter thread.
  std::atomic<bool> failing_{false};
  std::atomic<OSStatus> failure_{noErr};  // noErr: a block larger than announced
  std::atomic<bool> failure_ready_{false};
  std::atomic<std::uint32_t> reporter_wakes_{0};
  std::atomic<bool> reporter_stopping_{false};
  std::thread reporter_;
  std::mutex drain_mutex_;
  std::condition_variable drained_;
  bool draining_ = false;
  std::uint64_t blocks_asked_ = 0;
};

Result<std::unique_ptr<AudioStream>> open_stream(std::unique_ptr<CoreAudioStream> stream) {
  if (Status opened = stream->open(); !opened.ok())
    return std::move(opened).error();
  return std::unique_ptr<AudioStream>(std::move(stream));
}

}  // namespace

Result<std::unique_ptr<AudioStream>> open_core_audio_input(std::uint32_t device,
                                                           const StreamConfig& config,
                                                           InputDataCallback on_data,
                                                           StreamErrorCallback on_error) {
  return open_stream(std::make_unique<CoreAudioStream>(device, config, std::move(on_data),
                                                       OutputDataCallback{}, std::move(on_error)));
}

Result<std::unique_ptr<AudioStream>> open_core_audio_output(std::uint32_t device,
                                                            const StreamConfig& config,
                                                            OutputDataCallback on_data,
                                                            StreamErrorCallback on_error) {
  if (config.format != SampleFormat::F32)
    return Error(fmt::format("unsupported output format {}", sample_format_name(config.format)));
  return open_stream(std::make_unique<CoreAudioStream>(device, config, InputDataCallback{},
                                                       std::move(on_data), std::move(on_error)));
}

}  // namespace talvane
