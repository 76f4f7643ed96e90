// The recording streamed to a server that takes it while the key is held, so that at release
// only the last moments are left to send and recognise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/base/error.h"
#include "core/config/config.h"
#include "core/net/client.h"
#include "core/net/http_client.h"
#include "core/upload/upload.h"

namespace talvane {

// Reads a recording while it grows: appends to `out` the samples captured from index `from`
// on (none once the recording has been handed over). Safe from any thread.
using LiveSamples = std::function<void(std::size_t from, std::vector<float>& out)>;

// What the last health check said about the configured server, so that a recording knows at
// once whether to stream. One server at a time: another URL or token is checked afresh.
class KnownServer {
 public:
  void remember(std::string_view server_url, std::string_view api_token, ServerHealth health);
  // The health last remembered for exactly this URL and token.
  std::optional<ServerHealth> lookup(std::string_view server_url, std::string_view api_token) const;
  // Forgets the server (after a stream broke off), so that the next recording checks again.
  void forget(std::string_view server_url, std::string_view api_token);

 private:
  mutable std::mutex mutex_;
  std::string server_url_;
  std::string api_token_;
  std::optional<ServerHealth> health_;
};

// The process's: filled at start-up and by the recordings' own checks.
extern KnownServer KNOWN_SERVER;

// One recording's streamed upload, begun when the recording starts.
class UploadStream {
 public:
  virtual ~UploadStream() = default;
  // Ends the upload with the whole recording, of which the samples not yet sent go now, and
  // returns the answer, handled as transcribe_only handles it. None when nothing was streamed
  // (the server takes no streams, or the stream broke off without an answer): the recording
  // is then to be uploaded in one piece.
  virtual std::optional<Result<TalvaneResult>> finish(std::span<const float> recording) = 0;
  // Aborts the upload, so that the server keeps nothing; returns once it is over.
  virtual void cancel() = 0;
};

// Starts a recording's stream; see start_stream.
using StartStreamFn = std::function<std::unique_ptr<UploadStream>(
    const Config& config, LiveSamples samples, std::uint32_t rate)>;

// Starts a thread that learns whether the server takes streams (from `known`, or else from
// its health check, remembered there) and, if it does, streams the recording to it as 16 kHz
// 16-bit PCM from `samples` until finish or cancel. None for a server of the "openai" kind,
// which takes only the one-shot upload.
std::unique_ptr<UploadStream> start_stream(std::shared_ptr<const HttpClient> client,
                                           KnownServer& known, const Config& config,
                                           LiveSamples samples, std::uint32_t rate);

// The same on the process's client and KNOWN_SERVER; the app hands this to the worker.
std::unique_ptr<UploadStream> start_stream_shared(const Config& config, LiveSamples samples,
                                                  std::uint32_t rate);

}  // namespace talvane
