// An in-memory audio host: devices are plain records, and tests drive the running streams by
// pushing input blocks and pulling output blocks themselves.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_host.h"

namespace talvane::testing {

struct FakeAudioDevice {
  std::string id;
  std::optional<std::string> name;     // absent: the name cannot be read
  std::optional<StreamConfig> input;   // absent: the device cannot record
  std::optional<StreamConfig> output;  // absent: the device cannot play
};

class FakeAudioHost : public AudioHost {
 public:
  FakeAudioHost();
  ~FakeAudioHost() override;

  // --- Set-up (any thread) ---
  void add_device(FakeAudioDevice device);
  void set_default_input(std::optional<std::string> id);
  void set_default_output(std::optional<std::string> id);
  // Each failure stays until it is cleared with nullopt.
  void fail_device_list(bool fail);
  void fail_config(std::optional<std::string> message);
  void fail_build(std::optional<std::string> message);
  void fail_play(std::optional<std::string> message);
  // Runs at the start of default_output_device(), on the caller's thread (e.g. to hold it).
  void on_default_output(std::function<void()> hook);
  // Runs on the caller's thread when a stream has started playing, as a device that asks for
  // its first blocks at once; `output` tells which kind of stream it is. Without it, an output
  // stream is asked for one second of sound when it starts.
  void on_play(std::function<void(bool output)> hook);

  // --- Driving the streams ---
  // Delivers a block to the most recently built input stream if it is playing and not yet
  // released; returns whether it did.
  bool push_input(const void* data, std::size_t samples);
  template <class T>
  bool push_input(const std::vector<T>& block) {
    return push_input(block.data(), block.size());
  }
  // Asks the most recent playing output stream for a block of `samples` values; nullopt when
  // there is none.
  std::optional<std::vector<float>> pull_output(std::size_t samples);
  // Reports a stream error through the error callback of the most recent input or output
  // stream that is not yet released.
  bool report_input_error(const std::string& message);
  bool report_output_error(const std::string& message);

  // --- Observations ---
  std::size_t live_streams() const;
  std::size_t output_streams_drained() const;
  std::size_t output_streams_released() const;
  // Waits until `count` output streams have been released, up to a generous limit.
  bool wait_output_streams_released(std::size_t count);
  std::optional<AudioDevice> last_input_device() const;
  std::optional<StreamConfig> last_input_config() const;

  // --- AudioHost ---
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

  struct StreamState;

 private:
  std::optional<FakeAudioDevice> find(const std::string& id) const;
  Result<std::unique_ptr<AudioStream>> build(std::shared_ptr<StreamState> state);
  bool report_error(const std::shared_ptr<StreamState>& state, const std::string& message);

  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::vector<FakeAudioDevice> devices_;
  std::optional<std::string> default_input_;
  std::optional<std::string> default_output_;
  bool fail_list_ = false;
  std::optional<std::string> fail_config_;
  std::optional<std::string> fail_build_;
  std::optional<std::string> fail_play_;
  std::function<void()> on_default_output_;
  std::function<void(bool)> on_play_;
  std::shared_ptr<StreamState> last_input_;
  std::shared_ptr<StreamState> last_output_;
  std::optional<AudioDevice> last_input_device_;
  std::optional<StreamConfig> last_input_config_;
  std::size_t live_streams_ = 0;
  std::size_t output_drained_ = 0;
  std::size_t output_released_ = 0;
};

}  // namespace talvane::testing
