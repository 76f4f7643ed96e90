#include "platform/macos/audio_coreaudio.h"

#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <CoreAudio/CoreAudio.h>
#import <Foundation/Foundation.h>

#include "core/audio/linear_pcm.h"
#include "core/audio/os_status.h"
#include "platform/macos/stream_coreaudio.h"

namespace talvane {
namespace {

// The main element; Apple renamed it (…ElementMaster, …ElementMain) without changing its value.
constexpr AudioObjectPropertyElement kMainElement = 0;

AudioObjectPropertyAddress address_of(AudioObjectPropertySelector selector,
                                      AudioObjectPropertyScope scope) {
  return AudioObjectPropertyAddress{selector, scope, kMainElement};
}

// A property of fixed size.
template <class T>
Result<T> read_property(AudioObjectID object, AudioObjectPropertySelector selector,
                        AudioObjectPropertyScope scope, std::string_view what) {
  const AudioObjectPropertyAddress address = address_of(selector, scope);
  T value{};
  UInt32 size = sizeof(T);
  const OSStatus status = AudioObjectGetPropertyData(object, &address, 0, nullptr, &size, &value);
  if (status != noErr)
    return os_status_error(what, status);
  return value;
}

// A property whose size the system tells first (lists, buffer layouts), as raw bytes.
Result<std::vector<std::uint8_t>> read_variable_property(AudioObjectID object,
                                                         AudioObjectPropertySelector selector,
                                                         AudioObjectPropertyScope scope,
                                                         std::string_view what) {
  const AudioObjectPropertyAddress address = address_of(selector, scope);
  UInt32 size = 0;
  OSStatus status = AudioObjectGetPropertyDataSize(object, &address, 0, nullptr, &size);
  if (status != noErr)
    return os_status_error(what, status);
  std::vector<std::uint8_t> bytes(size);
  if (size == 0)
    return bytes;
  status = AudioObjectGetPropertyData(object, &address, 0, nullptr, &size, bytes.data());
  if (status != noErr)
    return os_status_error(what, status);
  bytes.resize(size);
  return bytes;
}

Result<AudioObjectID> parse_device(const AudioDevice& device) {
  try {
    return static_cast<AudioObjectID>(std::stoul(device.id));
  } catch (const std::exception&) {
    return Error("not a Core Audio device: " + device.id);
  }
}

AudioDevice device_of(AudioObjectID id) {
  return AudioDevice{std::to_string(id)};
}

// All channels of the device's streams in one direction; 0 when it has none there.
Result<std::uint32_t> channel_count(AudioObjectID device, AudioObjectPropertyScope scope) {
  auto bytes = read_variable_property(device, kAudioDevicePropertyStreamConfiguration, scope,
                                      "read the device's channels");
  if (!bytes.ok())
    return std::move(bytes).error();
  if (bytes->size() < sizeof(AudioBufferList))
    return 0U;
  // The list is a count followed by that many buffers, each naming its channels.
  std::vector<AudioBufferList> aligned((bytes->size() + sizeof(AudioBufferList) - 1) /
                                       sizeof(AudioBufferList));
  std::memcpy(aligned.data(), bytes->data(), bytes->size());
  const AudioBufferList& list = aligned.front();
  std::uint32_t channels = 0;
  for (UInt32 i = 0; i < list.mNumberBuffers; ++i)
    channels += list.mBuffers[i].mNumberChannels;
  return channels;
}

LinearPcmDescription plain_description(const AudioStreamBasicDescription& asbd) {
  LinearPcmDescription d;
  d.sample_rate = asbd.mSampleRate;
  d.format_id = asbd.mFormatID;
  d.format_flags = asbd.mFormatFlags;
  d.bytes_per_packet = asbd.mBytesPerPacket;
  d.frames_per_packet = asbd.mFramesPerPacket;
  d.bytes_per_frame = asbd.mBytesPerFrame;
  d.channels_per_frame = asbd.mChannelsPerFrame;
  d.bits_per_channel = asbd.mBitsPerChannel;
  return d;
}

// The format of the device's first stream in one direction, as the device presents it.
Result<StreamConfig> default_config(const AudioDevice& device, AudioObjectPropertyScope scope) {
  auto id = parse_device(device);
  if (!id.ok())
    return std::move(id).error();
  auto channels = channel_count(*id, scope);
  if (!channels.ok())
    return std::move(channels).error();
  auto streams =
      read_variable_property(*id, kAudioDevicePropertyStreams, scope, "read the device's streams");
  if (!streams.ok())
    return std::move(streams).error();
  if (streams->size() < sizeof(AudioStreamID))
    return Error("the device has no stream in this direction");
  AudioStreamID first = 0;
  std::memcpy(&first, streams->data(), sizeof first);
  auto format = read_property<AudioStreamBasicDescription>(first, kAudioStreamPropertyVirtualFormat,
                                                           kAudioObjectPropertyScopeGlobal,
                                                           "read the stream's format");
  if (!format.ok())
    return std::move(format).error();
  return stream_config_for(plain_description(*format), *channels);
}

std::optional<AudioDevice> default_device(AudioObjectPropertySelector selector) {
  auto id =
      read_property<AudioObjectID>(kAudioObjectSystemObject, selector,
                                   kAudioObjectPropertyScopeGlobal, "read the default device");
  if (!id.ok() || *id == kAudioObjectUnknown)
    return std::nullopt;
  return device_of(*id);
}

class CoreAudioHost final : public AudioHost {
 public:
  Result<std::vector<AudioDevice>> input_devices() override {
    auto bytes = read_variable_property(kAudioObjectSystemObject, kAudioHardwarePropertyDevices,
                                        kAudioObjectPropertyScopeGlobal, "list the audio devices");
    if (!bytes.ok())
      return std::move(bytes).error();
    std::vector<AudioObjectID> ids(bytes->size() / sizeof(AudioObjectID));
    std::memcpy(ids.data(), bytes->data(), ids.size() * sizeof(AudioObjectID));
    std::vector<AudioDevice> inputs;
    for (const AudioObjectID id : ids) {
      // A device that cannot say its channels is left out, as one without input channels.
      const auto channels = channel_count(id, kAudioObjectPropertyScopeInput);
      if (channels.ok() && *channels > 0)
        inputs.push_back(device_of(id));
    }
    return inputs;
  }

  Result<std::string> device_name(const AudioDevice& device) override {
    auto id = parse_device(device);
    if (!id.ok())
      return std::move(id).error();
    auto name = read_property<CFStringRef>(*id, kAudioObjectPropertyName,
                                           kAudioObjectPropertyScopeGlobal, "read the device name");
    if (!name.ok())
      return std::move(name).error();
    if (*name == nullptr)
      return Error("the device has no name");
    // Capture asks from the worker thread, which has no autorelease pool of its own.
    @autoreleasepool {
      // The property hands over a reference that the caller releases.
      NSString* text = (__bridge_transfer NSString*)*name;
      const char* utf8 = [text UTF8String];
      if (utf8 == nullptr)
        return Error("the device name is not text");
      return std::string(utf8);
    }
  }

  std::optional<AudioDevice> default_input_device() override {
    return default_device(kAudioHardwarePropertyDefaultInputDevice);
  }
  std::optional<AudioDevice> default_output_device() override {
    return default_device(kAudioHardwarePropertyDefaultOutputDevice);
  }
  Result<StreamConfig> default_input_config(const AudioDevice& device) override {
    return default_config(device, kAudioObjectPropertyScopeInput);
  }
  Result<StreamConfig> default_output_config(const AudioDevice& device) override {
    return default_config(device, kAudioObjectPropertyScopeOutput);
  }

  Result<std::unique_ptr<AudioStream>> build_input_stream(const AudioDevice& device,
                                                          const StreamConfig& config,
                                                          InputDataCallback on_data,
                                                          StreamErrorCallback on_error) override {
    auto id = parse_device(device);
    if (!id.ok())
      return std::move(id).error();
    return open_core_audio_input(*id, config, std::move(on_data), std::move(on_error));
  }

  Result<std::unique_ptr<AudioStream>> build_output_stream(const AudioDevice& device,
                                                           const StreamConfig& config,
                                                           OutputDataCallback on_data,
                                                           StreamErrorCallback on_error) override {
    auto id = parse_device(device);
    if (!id.ok())
      return std::move(id).error();
    return open_core_audio_output(*id, config, std::move(on_data), std::move(on_error));
  }
};

}  // namespace

std::unique_ptr<AudioHost> make_core_audio_host() {
  return std::make_unique<CoreAudioHost>();
}

}  // namespace talvane
