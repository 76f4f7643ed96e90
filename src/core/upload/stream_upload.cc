#include "core/upload/stream_upload.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <thread>
#include <utility>

#include "core/base/text.h"
#include "core/dictation/thread_name.h"
#include "core/log/log.h"
#include "core/upload/resample.h"
#include "core/upload/stream_resample.h"
#include "core/upload/wav.h"

namespace talvane {

KnownServer KNOWN_SERVER;

void KnownServer::remember(std::string_view server_url, std::string_view api_token,
                           ServerHealth health) {
  std::lock_guard lock(mutex_);
  server_url_ = server_url;
  api_token_ = api_token;
  health_ = std::move(health);
}

std::optional<ServerHealth> KnownServer::lookup(std::string_view server_url,
                                                std::string_view api_token) const {
  std::lock_guard lock(mutex_);
  if (!health_ || server_url_ != server_url || api_token_ != api_token)
    return std::nullopt;
  return health_;
}

void KnownServer::forget(std::string_view server_url, std::string_view api_token) {
  std::lock_guard lock(mutex_);
  if (server_url_ == server_url && api_token_ == api_token)
    health_.reset();
}

namespace {

using namespace std::chrono_literals;

// How often the stream looks for newly captured audio while the key is held: a few blocks of
// the audio system's, so the server is never far behind.
constexpr auto kPollInterval = 20ms;

// How many 16 kHz samples the upload of n samples at `rate` holds, as transcribe_only makes
// them.
std::uint64_t samples_at_16k(std::size_t n, std::uint32_t rate) {
  if (n == 0 || rate == kUploadRate)
    return n;
  const std::uint64_t r = rate == 0 ? 1 : rate;
  return std::max<std::uint64_t>(n * kUploadRate / r, 1);
}

class StreamingUpload final : public UploadStream {
 public:
  StreamingUpload(std::shared_ptr<const HttpClient> client, KnownServer& known,
                  const Config& config, LiveSamples samples, std::uint32_t rate)
      : client_(std::move(client)),
        known_(known),
        config_(config),
        samples_(std::move(samples)),
        rate_(rate),
        resampler_(rate) {
    const auto header = wav_stream_header();
    pending_.assign(header.begin(), header.end());
    thread_ = std::thread([this] {
      name_current_thread("talvane-stream");
      run();
    });
  }

  ~StreamingUpload() override {
    if (thread_.joinable())
      cancel();
  }

  std::optional<Result<TalvaneResult>> finish(std::span<const float> recording) override {
    {
      std::lock_guard lock(mutex_);
      recording_ = recording;
      released_ = true;
    }
    wake_.notify_all();
    thread_.join();
    if (!answer_)
      return std::nullopt;
    logger(kLogShell)->info("wav {} bytes",
                            kWavHeaderSize + 2 * samples_at_16k(recording.size(), rate_));
    return take_answer(config_, std::move(*answer_));
  }

  void cancel() override {
    {
      std::lock_guard lock(mutex_);
      cancelled_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

 private:
  bool cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
  }

  void run() {
    auto log = logger(kLogShell);
    std::optional<ServerHealth> health = known_.lookup(config_.server_url, config_.api_token);
    if (!health) {
      auto checked = check_health(*client_, config_.server_url, [this] { return !cancelled(); });
      if (!checked.ok()) {
        if (!cancelled())
          log->warn("stream: {}", checked.error());
        return;
      }
      health = std::move(checked).value();
      known_.remember(config_.server_url, config_.api_token, *health);
    }
    if (!health->stream_path)
      return;
    StreamedUpload upload;
    upload.server_url = config_.server_url;
    upload.stream_path = *health->stream_path;
    upload.api_token = config_.api_token;
    upload.wav = [this](std::span<char> out) { return read_wav(out); };
    upload.cleanup = config_.cleanup;
    upload.cleanup_engine = config_.cleanup_engine;
    upload.still_wanted = [this] { return !cancelled(); };
    TalvaneAnswer answer = talvane_streamed(*client_, upload);
    if (cancelled())
      return;
    if (!answer.answered) {
      // The server is asked again at the next recording: it may be another one by then.
      known_.forget(config_.server_url, config_.api_token);
      log->warn("stream broke off, uploading the whole recording: {}", answer.response.error());
      return;
    }
    answer_ = std::move(answer.response);
  }

  // The WAV file's next bytes: the header, then the PCM of the audio captured so far, waiting
  // for more until the key is released; none once the hold is cancelled.
  std::optional<std::size_t> read_wav(std::span<char> out) {
    while (sent_ == pending_.size()) {
      pending_.clear();
      sent_ = 0;
      if (ended_)
        return 0;
      if (!take_audio())
        return std::nullopt;
    }
    const std::size_t count = std::min(out.size(), pending_.size() - sent_);
    std::memcpy(out.data(), pending_.data() + sent_, count);
    sent_ += count;
    return count;
  }

  // Adds to pending_ what arrived since the last call, waiting a moment when nothing did;
  // false once cancelled.
  bool take_audio() {
    std::span<const float> rest;
    {
      std::unique_lock lock(mutex_);
      if (cancelled_)
        return false;
      if (released_) {
        rest = recording_.subspan(std::min(consumed_, recording_.size()));
        ended_ = true;
      }
    }
    if (ended_) {
      resampler_.push(rest, resampled_);
      resampler_.finish(resampled_);
      encode();
      return true;
    }
    fresh_.clear();
    samples_(consumed_, fresh_);
    if (fresh_.empty()) {
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, kPollInterval, [this] { return cancelled_ || released_; });
      return true;
    }
    consumed_ += fresh_.size();
    resampler_.push(fresh_, resampled_);
    encode();
    return true;
  }

  void encode() {
    pending_.resize(resampled_.size() * 2);
    write_pcm16(resampled_, pending_.data());
    resampled_.clear();
  }

  std::shared_ptr<const HttpClient> client_;
  KnownServer& known_;
  const Config config_;
  const LiveSamples samples_;
  const std::uint32_t rate_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool cancelled_ = false;
  bool released_ = false;
  std::span<const float> recording_;

  // Only on the stream's thread.
  StreamResampler resampler_;
  std::size_t consumed_ = 0;
  bool ended_ = false;
  std::vector<float> fresh_;
  std::vector<float> resampled_;
  std::vector<std::uint8_t> pending_;
  std::size_t sent_ = 0;

  // Written by the stream's thread, read after it has been joined.
  std::optional<Result<TalvaneResponse>> answer_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<UploadStream> start_stream(std::shared_ptr<const HttpClient> client,
                                           KnownServer& known, const Config& config,
                                           LiveSamples samples, std::uint32_t rate) {
  if (speaks_openai(config))
    return nullptr;
  return std::make_unique<StreamingUpload>(std::move(client), known, config, std::move(samples),
                                           rate);
}

std::unique_ptr<UploadStream> start_stream_shared(const Config& config, LiveSamples samples,
                                                  std::uint32_t rate) {
  auto client = shared_client();
  if (!client.ok()) {
    logger(kLogShell)->warn("stream: {}", client.error());
    return nullptr;
  }
  return start_stream(std::move(client).value(), KNOWN_SERVER, config, std::move(samples), rate);
}

}  // namespace talvane
