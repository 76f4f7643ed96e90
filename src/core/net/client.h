// The transcription server's API and the updater's fetch helpers, all through one shared
// HTTP client whose connections are pooled for the whole process.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/net/http_client.h"
#include "core/net/talvane_response.h"

namespace talvane {

// A once-only slot for a client: the first successful build fills it for good; a failed
// build leaves it empty. Two racing builds both finish and the first to arrive wins.
class ClientSlot {
 public:
  using Builder = std::function<Result<std::shared_ptr<HttpClient>>()>;
  Result<std::shared_ptr<HttpClient>> get_or_build(const Builder& build);

 private:
  std::mutex mutex_;
  std::shared_ptr<HttpClient> client_;
};

// The shared client's build with `ca_pem` as the extra root ("" for none): errors carry the
// context "embedded Talvane CA" or "http client".
Result<std::shared_ptr<HttpClient>> build_shared_client(std::string_view ca_pem);

// The process's client, built on first use with the embedded CA certificate. A failed build
// leaves nothing behind, so the next call tries again.
Result<std::shared_ptr<HttpClient>> shared_client();

// GET server_url + "/health" within 5 seconds; success for any 2xx status. A redirect is a
// failure, as it is for the upload. The body is not waited for.
Status health(std::string_view server_url);
Status health(const HttpClient& client, std::string_view server_url);

// What a successful health check says about the server.
struct ServerHealth {
  // The path, on the same server, that takes a streamed upload; none for a server that takes
  // only the one-shot upload.
  std::optional<std::string> stream_path;
};

// health, reading also a body announced as at most 4 KiB for the stream path (see
// parse_stream_path). `still_wanted`, when set, can abort the check.
Result<ServerHealth> check_health(std::string_view server_url);
Result<ServerHealth> check_health(const HttpClient& client, std::string_view server_url,
                                  std::function<bool()> still_wanted);

// POST server_url + "/v1/talvane": the WAV and the clean-up choice as a multipart form,
// with the token as a bearer credential. An answer over 1 MiB is refused unread; messages
// quote the start of the server's body only, in the quoted, escaped form.
Result<TalvaneResponse> talvane(std::string_view server_url, std::string_view api_token,
                                std::span<const std::uint8_t> wav, bool cleanup,
                                std::string_view cleanup_engine);
Result<TalvaneResponse> talvane(const HttpClient& client, std::string_view server_url,
                                std::string_view api_token, std::span<const std::uint8_t> wav,
                                bool cleanup, std::string_view cleanup_engine);

// The one-shot upload to a server of the "openai" kind: POST server_url +
// "/v1/audio/transcriptions" with the WAV as "file" (audio.wav, audio/wav), then "model" and
// "response_format" "json", the token as a bearer credential. The answer's "text" comes back
// as both raw and text of a record that is not cleaned and has no timings; the limits and the
// shape of the errors are talvane's, the words "transcription" in place of "talvane".
Result<TalvaneResponse> openai_transcribe(std::string_view server_url, std::string_view api_token,
                                          std::span<const std::uint8_t> wav,
                                          std::string_view model);
Result<TalvaneResponse> openai_transcribe(const HttpClient& client, std::string_view server_url,
                                          std::string_view api_token,
                                          std::span<const std::uint8_t> wav,
                                          std::string_view model);

// The start-up check of an "openai" server, which has no /health: GET server_url +
// "/v1/models" within 5 seconds, with the token. Any answer counts but 401 and 403 (the token
// is refused): servers that list no models answer 404 and are there all the same. The body is
// not read.
Status check_openai_server(std::string_view server_url, std::string_view api_token);
Status check_openai_server(const HttpClient& client, std::string_view server_url,
                           std::string_view api_token);

// The upload of `talvane` with the WAV file streamed while it is made: POST server_url +
// stream_path, the same form with the file part read from `wav` and sent chunked.
struct StreamedUpload {
  std::string_view server_url;
  std::string_view stream_path;
  std::string_view api_token;
  // Gives the 44-byte header, then the PCM bytes as they come; see PartReader.
  PartReader wav;
  bool cleanup = false;
  std::string_view cleanup_engine;
  // When set, false aborts the exchange (see HttpRequest).
  std::function<bool()> still_wanted;
};
struct TalvaneAnswer {
  // Whether a response head arrived: if not, the request broke off before the server answered.
  bool answered = false;
  // As talvane's.
  Result<TalvaneResponse> response;
};
TalvaneAnswer talvane_streamed(const HttpClient& client, const StreamedUpload& upload);

// The body of a successful GET, as text; one over 1 MiB is refused.
Result<std::string> get_text(std::string_view url, std::chrono::nanoseconds timeout);
Result<std::string> get_text(const HttpClient& client, std::string_view url,
                             std::chrono::nanoseconds timeout);

// Streams the body of a successful GET into `dest`, creating its folder; a body that
// breaks off or grows past `max_bytes` leaves the partial file behind.
Status download_file(std::string_view url, const std::filesystem::path& dest,
                     std::chrono::nanoseconds timeout, std::uint64_t max_bytes);
Status download_file(const HttpClient& client, std::string_view url,
                     const std::filesystem::path& dest, std::chrono::nanoseconds timeout,
                     std::uint64_t max_bytes);

}  // namespace talvane
