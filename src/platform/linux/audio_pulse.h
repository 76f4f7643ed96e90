// Audio devices and streams on the sound server of a Linux desktop: PulseAudio, or PipeWire
// through its PulseAudio server.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_host.h"
#include "platform/linux/loop_pulse.h"

namespace talvane {

// Devices are the server's sources (inputs; the monitors of outputs are left out) and sinks
// (outputs), keyed by their server names and named by their descriptions. Connects on first
// use; every wait on the server is bounded.
class PulseAudioHost : public AudioHost {
 public:
  PulseAudioHost() = default;
  ~PulseAudioHost() override = default;

  Result<std::vector<AudioDevice>> input_devices() override;
  Result<std::string> device_name(const AudioDevice& device) override;
  std::optional<AudioDevice> default_input_device() override;
  std::optional<AudioDevice> default_output_device() override;
  Result<StreamConfig> default_input_config(const AudioDevice& device) override;
  Result<StreamConfig> default_output_config(const AudioDevice& device) override;
  Result<std::unique_ptr<AudioStream>> build_input_stream(const AudioDevice& device,
                                                          const StreamConfig& config,
                                                          InputDataCallback on_data,
                                                          StreamErrorCallback on_error) override;
  Result<std::unique_ptr<AudioStream>> build_output_stream(const AudioDevice& device,
                                                           const StreamConfig& config,
                                                           OutputDataCallback on_data,
                                                           StreamErrorCallback on_error) override;

 private:
  PulseLoop loop_;
};

}  // namespace talvane
