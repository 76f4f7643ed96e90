#include "platform/linux/audio_pulse.h"

#include <cstdint>
#include <utility>

#include <fmt/format.h>
#include <pulse/pulseaudio.h>

#include "core/log/log.h"
#include "platform/linux/stream_pulse.h"

namespace talvane {
namespace {

enum class Side { kSource, kSink };

struct DeviceInfo {
  bool found = false;
  std::string description;
  pa_sample_spec spec{};
  bool monitor = false;
};

void keep_info(DeviceInfo& info, const char* description, const pa_sample_spec& spec) {
  info.found = true;
  info.description = description != nullptr ? description : "";
  info.spec = spec;
}

void on_source_info(pa_context* /*context*/, const pa_source_info* info, int eol, void* userdata) {
  if (eol == 0 && info != nullptr) {
    auto* kept = static_cast<DeviceInfo*>(userdata);
    keep_info(*kept, info->description, info->sample_spec);
    kept->monitor = info->monitor_of_sink != PA_INVALID_INDEX;
  }
}

void on_sink_info(pa_context* /*context*/, const pa_sink_info* info, int eol, void* userdata) {
  if (eol == 0 && info != nullptr)
    keep_info(*static_cast<DeviceInfo*>(userdata), info->description, info->sample_spec);
}

struct SourceList {
  std::vector<AudioDevice> devices;
  bool failed = false;
};

void on_source_list(pa_context* /*context*/, const pa_source_info* info, int eol, void* userdata) {
  auto* list = static_cast<SourceList*>(userdata);
  if (eol < 0)
    list->failed = true;
  // A monitor records what an output plays; it is not a microphone.
  if (eol == 0 && info != nullptr && info->monitor_of_sink == PA_INVALID_INDEX)
    list->devices.push_back({info->name});
}

struct Defaults {
  std::string source;
  std::string sink;
};

void on_server_info(pa_context* /*context*/, const pa_server_info* info, void* userdata) {
  auto* defaults = static_cast<Defaults*>(userdata);
  if (info == nullptr)
    return;
  defaults->source = info->default_source_name != nullptr ? info->default_source_name : "";
  defaults->sink = info->default_sink_name != nullptr ? info->default_sink_name : "";
}

// Under the loop's lock.
Result<DeviceInfo> query_device(PulseLoop& loop, const std::string& name, Side side) {
  auto context = loop.context();
  if (!context.ok())
    return std::move(context).error();
  DeviceInfo info;
  pa_operation* operation =
      side == Side::kSource
          ? pa_context_get_source_info_by_name(*context, name.c_str(), on_source_info, &info)
          : pa_context_get_sink_info_by_name(*context, name.c_str(), on_sink_info, &info);
  if (Status done = loop.finish(operation, "query " + name); !done.ok())
    return std::move(done).error();
  return info;
}

Result<DeviceInfo> find_device(PulseLoop& loop, const std::string& name, Side side) {
  auto info = query_device(loop, name, side);
  if (info.ok() && !info->found)
    return Error(fmt::format("no {} named {}", side == Side::kSource ? "source" : "sink", name));
  return info;
}

// The server converts any other native format to float for us.
SampleFormat format_of(pa_sample_format_t format) {
  switch (format) {
    case PA_SAMPLE_S16LE:
      return SampleFormat::I16;
    case PA_SAMPLE_S32LE:
      return SampleFormat::I32;
    case PA_SAMPLE_U8:
      return SampleFormat::U8;
    default:
      return SampleFormat::F32;
  }
}

StreamConfig config_of(const pa_sample_spec& spec) {
  return {spec.rate, spec.channels, format_of(spec.format)};
}

std::optional<Defaults> query_defaults(PulseLoop& loop) {
  auto context = loop.context();
  Defaults defaults;
  Status done = context.ok()
                    ? loop.finish(pa_context_get_server_info(*context, on_server_info, &defaults),
                                  "query the default devices")
                    : Status(std::move(context).error());
  if (!done.ok()) {
    logger(kLogAudio)->warn("sound server unavailable: {}", done.error());
    return std::nullopt;
  }
  return defaults;
}

std::optional<AudioDevice> named(std::string name) {
  if (name.empty())
    return std::nullopt;
  return AudioDevice{std::move(name)};
}

}  // namespace

Result<std::vector<AudioDevice>> PulseAudioHost::input_devices() {
  PulseLoop::Lock lock(loop_);
  auto context = loop_.context();
  if (!context.ok())
    return std::move(context).error();
  SourceList list;
  if (Status done = loop_.finish(pa_context_get_source_info_list(*context, on_source_list, &list),
                                 "list sources");
      !done.ok())
    return std::move(done).error();
  if (list.failed)
    return Error(loop_.last_error()).context("list sources");
  return std::move(list.devices);
}

Result<std::string> PulseAudioHost::device_name(const AudioDevice& device) {
  PulseLoop::Lock lock(loop_);
  auto info = query_device(loop_, device.id, Side::kSource);
  if (info.ok() && !info->found)
    info = find_device(loop_, device.id, Side::kSink);
  if (!info.ok())
    return std::move(info).error();
  if (info->description.empty())
    return Error(fmt::format("{} has no description", device.id));
  return std::move(info->description);
}

std::optional<AudioDevice> PulseAudioHost::default_input_device() {
  PulseLoop::Lock lock(loop_);
  auto defaults = query_defaults(loop_);
  if (!defaults)
    return std::nullopt;
  std::optional<AudioDevice> source = named(std::move(defaults->source));
  if (!source)
    return std::nullopt;
  // Without a microphone the server makes an output's monitor the default source; recording
  // it would upload whatever the speakers play, so there is no default microphone then.
  auto info = query_device(loop_, source->id, Side::kSource);
  if (info.ok() && info->found && info->monitor)
    return std::nullopt;
  return source;
}

std::optional<AudioDevice> PulseAudioHost::default_output_device() {
  PulseLoop::Lock lock(loop_);
  auto defaults = query_defaults(loop_);
  return defaults ? named(std::move(defaults->sink)) : std::nullopt;
}

Result<StreamConfig> PulseAudioHost::default_input_config(const AudioDevice& device) {
  PulseLoop::Lock lock(loop_);
  auto info = find_device(loop_, device.id, Side::kSource);
  if (!info.ok())
    return std::move(info).error();
  return config_of(info->spec);
}

Result<StreamConfig> PulseAudioHost::default_output_config(const AudioDevice& device) {
  PulseLoop::Lock lock(loop_);
  auto info = find_device(loop_, device.id, Side::kSink);
  if (!info.ok())
    return std::move(info).error();
  // Playback always hands the server float samples, which it converts to whatever the sink
  // uses; offering a stock 16-bit sink as "I16" would silence the click on most desktops.
  return StreamConfig{info->spec.rate, info->spec.channels, SampleFormat::F32};
}

Result<std::unique_ptr<AudioStream>> PulseAudioHost::build_input_stream(
    const AudioDevice& device, const StreamConfig& config, InputDataCallback on_data,
    StreamErrorCallback on_error) {
  return PulseStream::record(loop_, device.id, config, std::move(on_data), std::move(on_error));
}

Result<std::unique_ptr<AudioStream>> PulseAudioHost::build_output_stream(
    const AudioDevice& device, const StreamConfig& config, OutputDataCallback on_data,
    StreamErrorCallback on_error) {
  return PulseStream::playback(loop_, device.id, config, std::move(on_data), std::move(on_error));
}

}  // namespace talvane
