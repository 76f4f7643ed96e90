#include "fakes/fake_audio_host.h"

#include <chrono>
#include <utility>

namespace talvane::testing {

// One stream's callbacks and flags. Its own mutex is held while a callback runs and while the
// stream is released, so a released stream never calls back, as on a real host.
struct FakeAudioHost::StreamState {
  bool output = false;
  std::size_t samples_per_second = 0;  // output: rate × channels
  InputDataCallback on_input;
  OutputDataCallback on_output;
  StreamErrorCallback on_error;
  std::mutex mutex;
  bool playing = false;
  bool released = false;
};

namespace {

class FakeStream : public AudioStream {
 public:
  FakeStream(std::shared_ptr<FakeAudioHost::StreamState> state,
             std::function<void(bool)> on_release, std::function<void()> on_drain,
             std::function<void(bool)> on_play, std::optional<std::string> fail_play)
      : state_(std::move(state)),
        on_release_(std::move(on_release)),
        on_drain_(std::move(on_drain)),
        on_play_(std::move(on_play)),
        fail_play_(std::move(fail_play)) {}

  ~FakeStream() override {
    {
      std::lock_guard lock(state_->mutex);
      state_->released = true;
      state_->playing = false;
    }
    on_release_(state_->output);
  }

  Status play() override {
    if (fail_play_)
      return Error(*fail_play_);
    {
      std::lock_guard lock(state_->mutex);
      state_->playing = true;
    }
    if (on_play_) {
      on_play_(state_->output);
    } else if (state_->output) {
      // Without a test to drive it, a device that takes a second of sound into its buffer.
      std::vector<float> block(state_->samples_per_second);
      std::lock_guard lock(state_->mutex);
      state_->on_output(block);
    }
    return {};
  }

  Status drain() override {
    if (state_->output)
      on_drain_();
    return {};
  }

 private:
  std::shared_ptr<FakeAudioHost::StreamState> state_;
  std::function<void(bool)> on_release_;
  std::function<void()> on_drain_;
  std::function<void(bool)> on_play_;
  std::optional<std::string> fail_play_;
};

}  // namespace

FakeAudioHost::FakeAudioHost() = default;
FakeAudioHost::~FakeAudioHost() = default;

void FakeAudioHost::add_device(FakeAudioDevice device) {
  std::lock_guard lock(mutex_);
  devices_.push_back(std::move(device));
}

void FakeAudioHost::set_default_input(std::optional<std::string> id) {
  std::lock_guard lock(mutex_);
  default_input_ = std::move(id);
}

void FakeAudioHost::set_default_output(std::optional<std::string> id) {
  std::lock_guard lock(mutex_);
  default_output_ = std::move(id);
}

void FakeAudioHost::fail_device_list(bool fail) {
  std::lock_guard lock(mutex_);
  fail_list_ = fail;
}

void FakeAudioHost::fail_config(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  fail_config_ = std::move(message);
}

void FakeAudioHost::fail_build(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  fail_build_ = std::move(message);
}

void FakeAudioHost::fail_play(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  fail_play_ = std::move(message);
}

void FakeAudioHost::on_default_output(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  on_default_output_ = std::move(hook);
}

void FakeAudioHost::on_play(std::function<void(bool output)> hook) {
  std::lock_guard lock(mutex_);
  on_play_ = std::move(hook);
}

bool FakeAudioHost::push_input(const void* data, std::size_t samples) {
  std::shared_ptr<StreamState> state;
  {
    std::lock_guard lock(mutex_);
    state = last_input_;
  }
  if (!state)
    return false;
  std::lock_guard lock(state->mutex);
  if (!state->playing)
    return false;
  state->on_input(InputBlock{data, samples});
  return true;
}

std::optional<std::vector<float>> FakeAudioHost::pull_output(std::size_t samples) {
  std::shared_ptr<StreamState> state;
  {
    std::lock_guard lock(mutex_);
    state = last_output_;
  }
  if (!state)
    return std::nullopt;
  std::lock_guard lock(state->mutex);
  if (!state->playing)
    return std::nullopt;
  std::vector<float> block(samples, 12345.0f);  // junk the callback must overwrite
  state->on_output(block);
  return block;
}

bool FakeAudioHost::report_input_error(const std::string& message) {
  std::shared_ptr<StreamState> state;
  {
    std::lock_guard lock(mutex_);
    state = last_input_;
  }
  return report_error(state, message);
}

bool FakeAudioHost::report_output_error(const std::string& message) {
  std::shared_ptr<StreamState> state;
  {
    std::lock_guard lock(mutex_);
    state = last_output_;
  }
  return report_error(state, message);
}

bool FakeAudioHost::report_error(const std::shared_ptr<StreamState>& state,
                                 const std::string& message) {
  if (!state)
    return false;
  std::lock_guard lock(state->mutex);
  if (state->released)
    return false;
  state->on_error(Error(message));
  return true;
}

std::size_t FakeAudioHost::live_streams() const {
  std::lock_guard lock(mutex_);
  return live_streams_;
}

std::size_t FakeAudioHost::output_streams_drained() const {
  std::lock_guard lock(mutex_);
  return output_drained_;
}

std::size_t FakeAudioHost::output_streams_released() const {
  std::lock_guard lock(mutex_);
  return output_released_;
}

bool FakeAudioHost::wait_output_streams_released(std::size_t count) {
  std::unique_lock lock(mutex_);
  return released_.wait_for(lock, std::chrono::seconds(10),
                            [&] { return output_released_ >= count; });
}

std::optional<AudioDevice> FakeAudioHost::last_input_device() const {
  std::lock_guard lock(mutex_);
  return last_input_device_;
}

std::optional<StreamConfig> FakeAudioHost::last_input_config() const {
  std::lock_guard lock(mutex_);
  return last_input_config_;
}

std::optional<FakeAudioDevice> FakeAudioHost::find(const std::string& id) const {
  for (const auto& device : devices_) {
    if (device.id == id)
      return device;
  }
  return std::nullopt;
}

Result<std::vector<AudioDevice>> FakeAudioHost::input_devices() {
  std::lock_guard lock(mutex_);
  if (fail_list_)
    return Error("device list unavailable");
  std::vector<AudioDevice> inputs;
  for (const auto& device : devices_) {
    if (device.input)
      inputs.push_back({device.id});
  }
  return inputs;
}

Result<std::string> FakeAudioHost::device_name(const AudioDevice& device) {
  std::lock_guard lock(mutex_);
  const auto found = find(device.id);
  if (!found || !found->name)
    return Error("device name unavailable");
  return *found->name;
}

std::optional<AudioDevice> FakeAudioHost::default_input_device() {
  std::lock_guard lock(mutex_);
  if (!default_input_)
    return std::nullopt;
  return AudioDevice{*default_input_};
}

std::optional<AudioDevice> FakeAudioHost::default_output_device() {
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    hook = on_default_output_;
  }
  if (hook)
    hook();
  std::lock_guard lock(mutex_);
  if (!default_output_)
    return std::nullopt;
  return AudioDevice{*default_output_};
}

Result<StreamConfig> FakeAudioHost::default_input_config(const AudioDevice& device) {
  std::lock_guard lock(mutex_);
  if (fail_config_)
    return Error(*fail_config_);
  const auto found = find(device.id);
  if (!found || !found->input)
    return Error("no input configuration");
  return *found->input;
}

Result<StreamConfig> FakeAudioHost::default_output_config(const AudioDevice& device) {
  std::lock_guard lock(mutex_);
  if (fail_config_)
    return Error(*fail_config_);
  const auto found = find(device.id);
  if (!found || !found->output)
    return Error("no output configuration");
  return *found->output;
}

Result<std::unique_ptr<AudioStream>> FakeAudioHost::build(std::shared_ptr<StreamState> state) {
  std::lock_guard lock(mutex_);
  if (fail_build_)
    return Error(*fail_build_);
  ++live_streams_;
  if (state->output) {
    last_output_ = state;
  } else {
    last_input_ = state;
  }
  auto on_release = [this](bool output) {
    std::lock_guard lock(mutex_);
    --live_streams_;
    if (output)
      ++output_released_;
    released_.notify_all();
  };
  auto on_drain = [this] {
    std::lock_guard lock(mutex_);
    ++output_drained_;
  };
  return std::unique_ptr<AudioStream>(std::make_unique<FakeStream>(
      std::move(state), std::move(on_release), std::move(on_drain), on_play_, fail_play_));
}

Result<std::unique_ptr<AudioStream>> FakeAudioHost::build_input_stream(
    const AudioDevice& device, const StreamConfig& config, InputDataCallback on_data,
    StreamErrorCallback on_error) {
  {
    std::lock_guard lock(mutex_);
    last_input_device_ = device;
    last_input_config_ = config;
  }
  auto state = std::make_shared<StreamState>();
  state->on_input = std::move(on_data);
  state->on_error = std::move(on_error);
  return build(std::move(state));
}

Result<std::unique_ptr<AudioStream>> FakeAudioHost::build_output_stream(
    const AudioDevice& /*device*/, const StreamConfig& config, OutputDataCallback on_data,
    StreamErrorCallback on_error) {
  auto state = std::make_shared<StreamState>();
  state->output = true;
  state->samples_per_second = std::size_t{config.sample_rate} * config.channels;
  state->on_output = std::move(on_data);
  state->on_error = std::move(on_error);
  return build(std::move(state));
}

}  // namespace talvane::testing
