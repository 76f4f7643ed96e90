/*
 * Sends requests to the transcription server and fetches texts and files, turning what comes back
 * into a result or one error. A function here fills an HttpRequest, sets a callback for the head
 * and one for the body's chunks, either of which can stop the reading, and hands them to
 * HttpClient::perform. The callbacks write into the function's own locals, which are read once
 * perform has returned. In an outcome, status 0 stands for no answer and is ruled out before
 * anything else in it is used. Overloads without a client argument take the shared one from CLIENT
 * and pass it on.
 */
#include "core/net/client.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "core/config/config.h"
#include "core/embedded_ca.h"
#include "core/net/lossy_text.h"
#include "core/net/openai_transcription.h"
#include "core/net/status_text.h"
#include "core/net/stream_capability.h"

namespace talvane {
namespace {

using namespace std::chrono_literals;

// Bounds both start-up checks. Uploads set no timeout here, so they run under HttpRequest's
// default.
constexpr auto kHealthTimeout = 5s;
// An upload's JSON answer and a fetched text are small; anything past this is not one.
constexpr std::size_t kAnswerLimit = 1024 * 1024;
// What messages quote of a server's body. An error body is read no further.
constexpr std::size_t kQuotedBytes = 256;
// A health answer's body is read, and dropped, only when it is announced this small, so that
// its connection stays open for the first upload; otherwise the check stops after the head.
constexpr std::uint64_t kHealthBodyKept = 4096;

// Filled through shared_client alone, so the overloads without a client argument share one
// connection pool.
ClientSlot CLIENT;

// Status 0 fails this test as well, so callers rule it out first; otherwise a lost connection
// would be reported as a server's answer.
bool is_success(int status) {
  return status >= 200 && status <= 299;
}

// Why an exchange brought no answer.
Error no_answer(HttpOutcome&& outcome) {
  // A transfer that is ok holds no error to hand on, so this case needs a text of its own.
  if (outcome.transfer.ok())
    return Error("no response");
  return std::move(outcome.transfer).error();
}

// The URL may come from a downloaded feed.
Error status_error(int status, std::string_view url) {
  return Error(fmt::format("status {} from {}", status_text(status), quoted_prefix(url, 512)));
}

Error too_large(std::string_view what, std::uint64_t limit) {
  return Error(fmt::format("{} too large: more than {} bytes", what, limit));
}

// Keeps a body up to `limit` bytes and notes whether more came.
struct LimitedBody {
  // Stays 0 until the owner sets it, and with 0 the first byte already counts as overflow. It must
  // not be set below what is already held: append relies on bytes.size() never exceeding it.
  std::size_t limit = 0;
  std::string bytes;
  bool overflowed = false;

  // False once the body has passed the limit; what fits is kept.
  bool append(std::string_view chunk) {
    // With a limit of 257 and 250 bytes held, room is 7: a chunk of 7 fits and reading goes on,
    // while a chunk of 10 has its first 7 bytes kept and sets overflowed. The subtraction cannot
    // wrap, because no more than room is ever appended.
    const std::size_t room = limit - bytes.size();
    bytes.append(chunk.substr(0, room));
    overflowed = chunk.size() > room;
    return !overflowed;
  }
};

// Copies nothing: the span points at the text's own bytes, which must stay alive until the
// exchange is over.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Closes the file on the early returns of download_file, where an error is already being reported
// and the result of fclose no longer matters.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

Result<std::shared_ptr<HttpClient>> ClientSlot::get_or_build(const Builder& build) {
  {
    // The inner block releases the lock before build runs, so a slow build does not hold up other
    // callers.
    std::lock_guard lock(mutex_);
    if (client_)
      return client_;
  }
  auto built = build();
  // A failure goes to this caller alone and leaves the slot as it is, even when another thread has
  // filled it in the meantime.
  if (!built.ok())
    return built;
  // The slot is tested again because another thread may have filled it during the build. This
  // thread's client is then dropped and the stored one returned, so that callers do not end up
  // with separate pools.
  std::lock_guard lock(mutex_);
  if (!client_)
    client_ = std::move(built).value();
  return client_;
}

Result<std::shared_ptr<HttpClient>> build_shared_client(std::string_view ca_pem) {
  std::shared_ptr<const ExtraRoot> root;
  if (!ca_pem.empty()) {
    // A certificate that does not parse fails the whole build instead of being left out; root
    // stays null only when no text was given.
    auto parsed = parse_extra_root(ca_pem);
    if (!parsed.ok())
      return std::move(parsed).error().context("embedded Talvane CA");
    root = std::move(parsed).value();
  }
  return HttpClient::create(default_client_settings(), std::move(root)).context("http client");
}

Result<std::shared_ptr<HttpClient>> shared_client() {
  return CLIENT.get_or_build([] { return build_shared_client(kEmbeddedCaPem); });
}

Result<ServerHealth> check_health(const HttpClient& client, std::string_view server_url,
                                  std::function<bool()> still_wanted) {
  HttpRequest request;
  // The path is appended as it is, so server_url must come without a trailing slash: with one, the
  // URL would end in "//health".
  request.url = fmt::format("{}/health", server_url);
  request.timeout = kHealthTimeout;
  // The upload never follows a redirect, so a server URL that redirects cannot pass.
  request.follow_redirects = false;
  request.still_wanted = std::move(still_wanted);
  std::string body;
  ResponseHandler handler;
  // An answer without a content length also stops here, so its stream path goes unseen. A length
  // of 4096 is still read, 4097 is not.
  handler.on_head = [](const ResponseHead& head) {
    return head.content_length && *head.content_length <= kHealthBodyKept;
  };
  // Counts what really arrives, so the bound does not depend on the announced length.
  handler.on_body = [&body](std::string_view chunk) {
    body.append(chunk);
    return body.size() <= kHealthBodyKept;
  };
  HttpOutcome outcome = client.perform(request, handler);
  // Only the status counts; a body that fails to arrive or is not read changes nothing.
  if (outcome.status == 0)
    return no_answer(std::move(outcome)).context("health request failed");
  if (!is_success(outcome.status))
    return Error(fmt::format("health {}", status_text(outcome.status)));
  ServerHealth health;
  // Only a whole body can say the server takes streams.
  if (outcome.transfer.ok())
    health.stream_path = parse_stream_path(body);
  // A missing stream path is no failure: the check still succeeds, and the server is treated as
  // one that takes only the one-shot upload.
  return health;
}

Status health(const HttpClient& client, std::string_view server_url) {
  auto checked = check_health(client, server_url, {});
  if (!checked.ok())
    return std::move(checked).error();
  return {};
}

Status health(std::string_view server_url) {
  auto client = shared_client();
  if (!client.ok())
    return std::move(client).error();
  // The first star opens the Result, the second the shared pointer. The local result keeps its
  // share of the client until the call returns.
  return health(**client, server_url);
}

Result<ServerHealth> check_health(std::string_view server_url) {
  auto client = shared_client();
  if (!client.ok())
    return std::move(client).error();
  return check_health(**client, server_url, {});
}

namespace {

// How one kind of upload reads its answer, and the word its error messages use for it.
struct AnswerKind {
  // Goes into the error texts, as in "talvane request failed" or "transcription answer
  // incomplete".
  std::string_view word;
  Result<TalvaneResponse> (*parse)(std::string_view body);
};
constexpr AnswerKind kTalvaneAnswer{"talvane", parse_talvane_response};
constexpr AnswerKind kOpenaiAnswer{"transcription", parse_openai_transcription};

// A finished upload exchange to the server's answer or the reason there is none.
Result<TalvaneResponse> read_upload_answer(HttpOutcome outcome, LimitedBody& body,
                                           bool too_large_announced, const AnswerKind& kind) {
  // The order of the tests decides which error is told. Size comes before the transfer's own state
  // so that an answer cut off at the limit is reported as too large and not as incomplete.
  if (outcome.status == 0)
    return no_answer(std::move(outcome)).context(fmt::format("{} request failed", kind.word));
  if (!is_success(outcome.status)) {
    // A body that broke off counts as empty; one cut short by the reader is quoted as such.
    if (!outcome.transfer.ok() && !body.overflowed)
      body.bytes.clear();
    return Error(fmt::format("server {}: {}", status_text(outcome.status),
                             quoted_prefix(body.bytes, kQuotedBytes)));
  }
  if (too_large_announced || body.overflowed)
    return too_large(fmt::format("{} answer", kind.word), kAnswerLimit);
  if (!outcome.transfer.ok())
    return std::move(outcome.transfer)
        .error()
        .context(fmt::format("{} answer incomplete", kind.word));
  // The parsed record must own its strings: the body it is read from is a local of post_upload and
  // is gone when that returns.
  auto parsed = kind.parse(utf8_lossy(body.bytes));
  if (!parsed.ok()) {
    return std::move(parsed).error().context(
        fmt::format("bad JSON: {}", quoted_prefix(body.bytes, kQuotedBytes)));
  }
  return parsed;
}

// The upload's exchange and its answer, for the one-shot and the streamed form alike.
TalvaneAnswer post_upload(const HttpClient& client, std::string url, std::string_view api_token,
                          std::span<const FormPart> form, std::function<bool()> still_wanted,
                          const AnswerKind& kind = kTalvaneAnswer) {
  // Timeout and redirects are left at HttpRequest's defaults. The form is only pointed at; the
  // caller's array outlives the exchange because perform has finished by the time this returns.
  HttpRequest request;
  request.url = std::move(url);
  request.bearer_token = api_token;
  request.form = form;
  request.still_wanted = std::move(still_wanted);
  LimitedBody body;
  bool too_large_announced = false;
  ResponseHandler handler;
  handler.on_head = [&](const ResponseHead& head) {
    // An error body is only quoted, so only its start is read.
    body.limit = is_success(head.status) ? kAnswerLimit : kQuotedBytes + 1;
    // Set for successful answers only: an error with a huge announced length must still have its
    // start read, or there would be nothing to quote. A length of exactly 1048576 passes, one more
    // is refused before any of the body is read.
    too_large_announced =
        is_success(head.status) && head.content_length && *head.content_length > kAnswerLimit;
    return !too_large_announced;
  };
  handler.on_body = [&body](std::string_view chunk) { return body.append(chunk); };
  HttpOutcome outcome = client.perform(request, handler);
  // Braces evaluate their items from left to right, so the status is read before the outcome is
  // moved from. Keep this order, and the braces, when changing the line.
  return {outcome.status != 0,
          read_upload_answer(std::move(outcome), body, too_large_announced, kind)};
}

}  // namespace

Result<TalvaneResponse> talvane(const HttpClient& client, std::string_view server_url,
                                std::string_view api_token, std::span<const std::uint8_t> wav,
                                bool cleanup, std::string_view cleanup_engine) {
  // The parts borrow their bytes, so the WAV is not copied here. Plain text fields leave the file
  // name and type empty.
  const FormPart form[] = {
      {"file", wav, "audio.wav", "audio/wav"},
      {"cleanup", bytes_of(cleanup ? "true" : "false"), {}, {}},
      {"cleanup_engine", bytes_of(normalize_cleanup_engine(cleanup_engine)), {}, {}},
      {"source", bytes_of("helper"), {}, {}},
  };
  return post_upload(client, fmt::format("{}/v1/talvane", server_url), api_token, form, {})
      .response;
}

TalvaneAnswer talvane_streamed(const HttpClient& client, const StreamedUpload& upload) {
  // The file part has no bytes of its own but a pointer to the reader inside upload, which must
  // therefore outlive this call.
  const FormPart form[] = {
      {"file", {}, "audio.wav", "audio/wav", &upload.wav},
      {"cleanup", bytes_of(upload.cleanup ? "true" : "false"), {}, {}},
      {"cleanup_engine", bytes_of(normalize_cleanup_engine(upload.cleanup_engine)), {}, {}},
      {"source", bytes_of("helper"), {}, {}},
  };
  // The two pieces are joined with nothing between them, so stream_path has to bring its own
  // leading slash.
  return post_upload(client, fmt::format("{}{}", upload.server_url, upload.stream_path),
                     upload.api_token, form, upload.still_wanted);
}

Result<TalvaneResponse> talvane(std::string_view server_url, std::string_view api_token,
                                std::span<const std::uint8_t> wav, bool cleanup,
                                std::string_view cleanup_engine) {
  auto client = shared_client();
  if (!client.ok())
    return std::move(client).error();
  return talvane(**client, server_url, api_token, wav, cleanup, cleanup_engine);
}

Result<TalvaneResponse> openai_transcribe(const HttpClient& client, std::string_view server_url,
                                          std::string_view api_token,
                                          std::span<const std::uint8_t> wav,
                                          std::string_view model) {
  // The model is sent as given, even when empty.
  const FormPart form[] = {
      {"file", wav, "audio.wav", "audio/wav"},
      {"model", bytes_of(model), {}, {}},
      {"response_format", bytes_of("json"), {}, {}},
  };
  return post_upload(client, fmt::format("{}/v1/audio/transcriptions", server_url), api_token, form,
                     {}, kOpenaiAnswer)
      .response;
}

Result<TalvaneResponse> openai_transcribe(std::string_view server_url, std::string_view api_token,
                                          std::span<const std::uint8_t> wav,
                                          std::string_view model) {
  auto client = shared_client();
  if (!client.ok())
    return std::move(client).error();
  return openai_transcribe(**client, server_url, api_token, wav, model);
}

Status check_openai_server(const HttpClient& client, std::string_view server_url,
                           std::string_view api_token) {
  HttpRequest request;
  request.url = fmt::format("{}/v1/models", server_url);
  request.timeout = kHealthTimeout;
  request.bearer_token = api_token;
  request.follow_redirects = false;
  // A small list is read, and dropped, so that the connection stays open for the first upload.
  std::size_t read = 0;
  ResponseHandler handler;
  handler.on_head = [](const ResponseHead& head) {
    return head.content_length && *head.content_length <= kHealthBodyKept;
  };
  // The bytes are only counted, since nothing in the list is used.
  handler.on_body = [&read](std::string_view chunk) {
    read += chunk.size();
    return read <= kHealthBodyKept;
  };
  HttpOutcome outcome = client.perform(request, handler);
  if (outcome.status == 0)
    return no_answer(std::move(outcome)).context("models request failed");
  // Other statuses pass, even a 500 or a redirect: the check asks only whether a server is there
  // and has not refused the token.
  if (outcome.status == 401 || outcome.status == 403)
    return Error(fmt::format("models {}: the token was refused", status_text(outcome.status)));
  return {};
}

Status check_openai_server(std::string_view server_url, std::string_view api_token) {
  auto client = shared_client();
  if (!client.ok())
    return std::move(client).error();
  return check_openai_server(**client, server_url, api_token);
}

Result<std::string> get_text(const HttpClient& client, std::string_view url,
                             std::chrono::nanoseconds timeout) {
  HttpRequest request;
  request.url = std::string(url);
  request.timeout = timeout;
  request.follow_redirects = true;
  LimitedBody body;
  // Can be set before the head arrives, unlike in post_upload, because an error's body is not read
  // here at all.
  body.limit = kAnswerLimit;
  bool too_large_announced = false;
  ResponseHandler handler;
  // Only a successful answer's body is wanted: the status alone makes the error.
  handler.on_head = [&too_large_announced](const ResponseHead& head) {
    // Noted for error answers too, which does no harm: the status is tested before this flag
    // below.
    too_large_announced = head.content_length && *head.content_length > kAnswerLimit;
    return is_success(head.status) && !too_large_announced;
  };
  handler.on_body = [&body](std::string_view chunk) { return body.append(chunk); };
  HttpOutcome outcome = client.perform(request, handler);
  if (outcome.status == 0)
    return no_answer(std::move(outcome)).context("GET failed");
  if (!is_success(outcome.status))
    return status_error(outcome.status, url).context("HTTP error");
  if (too_large_announced || body.overflowed)
    return too_large("answer", kAnswerLimit);
  // Text that broke off is not returned in part.
  if (!outcome.transfer.ok())
    return std::move(outcome.transfer).error();
  return utf8_lossy(body.bytes);
}

Result<std::string> get_text(std::string_view url, std::chrono::nanoseconds timeout) {
  auto client = shared_client();
  if (!client.ok())
    return std::move(client).error();
  return get_text(**client, url, timeout);
}

Status download_file(const HttpClient& client, std::string_view url,
                     const std::filesystem::path& dest, std::chrono::nanoseconds timeout,
                     std::uint64_t max_bytes) {
  HttpRequest request;
  request.url = std::string(url);
  request.timeout = timeout;
  request.follow_redirects = true;
  std::unique_ptr<std::FILE, FileCloser> file;
  std::uint64_t written = 0;
  // Holds the reason when a callback itself stops the exchange. It is looked at before the
  // outcome, which could not tell that reason.
  std::optional<Error> failure;
  ResponseHandler handler;
  // The file is made only once a successful answer of an acceptable size has begun.
  handler.on_head = [&](const ResponseHead& head) {
    if (!is_success(head.status)) {
      failure = status_error(head.status, url).context("download HTTP error");
      return false;
    }
    if (head.content_length && *head.content_length > max_bytes) {
      failure = too_large("download", max_bytes);
      return false;
    }
    // A bare file name has an empty parent path, for which there is no folder to make.
    if (dest.has_parent_path()) {
      std::error_code code;
      std::filesystem::create_directories(dest.parent_path(), code);
      if (code) {
        failure = Error::from_error_code(code);
        return false;
      }
    }
    // Empties a file already at dest, which is why the status and the announced size are tested
    // first: an answer refused on those grounds leaves the old file alone.
    file.reset(std::fopen(dest.c_str(), "wb"));
    if (!file) {
      failure = Error::from_errno(errno).context(fmt::format("create {}", dest.string()));
      return false;
    }
    return true;
  };
  handler.on_body = [&](std::string_view chunk) {
    // Comparing with what is left avoids a sum that could overflow, and written never passes
    // max_bytes, so the difference cannot wrap. With a maximum of 100 and 90 written, a chunk of
    // 10 is taken, while one of 11 is refused with none of it written.
    if (chunk.size() > max_bytes - written) {
      failure = too_large("download", max_bytes);
      return false;
    }
    written += chunk.size();
    if (std::fwrite(chunk.data(), 1, chunk.size(), file.get()) != chunk.size()) {
      failure = Error::from_errno(errno).context("write download");
      return false;
    }
    return true;
  };
  HttpOutcome outcome = client.perform(request, handler);
  if (failure)
    return std::move(*failure);
  if (outcome.status == 0)
    return no_answer(std::move(outcome)).context("download failed");
  if (!outcome.transfer.ok())
    return std::move(outcome.transfer).error().context("write download");
  // Writes are buffered, so a full disk may show only when the file is closed; without this test a
  // truncated file could pass as complete. Releasing the pointer first keeps FileCloser from
  // closing the file a second time.
  if (std::fclose(file.release()) != 0)
    return Error::from_errno(errno).context("write download");
  return {};
}

Status download_file(std::string_view url, const std::filesystem::path& dest,
                     std::chrono::nanoseconds timeout, std::uint64_t max_bytes) {
  // A client that cannot be built ends the call before dest is touched.
  auto client = shared_client();
  if (!client.ok())
    return std::move(client).error();
  return download_file(**client, url, dest, timeout, max_bytes);
}

}  // namespace talvane
