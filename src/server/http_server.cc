#include "server/http_server.h"

#include <httplib.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "core/base/text.h"
#include "core/log/log.h"
#include "server/wav_reader.h"

namespace talvane::server {
namespace {

constexpr std::size_t kMaxFormParts = 16;
constexpr std::size_t kMaxTextPartBytes = 256;
constexpr std::size_t kWavHeaderRoom = 4096;
constexpr std::size_t kFormRoom = 16 * 1024;

std::size_t max_wav_bytes(std::size_t max_audio_seconds) {
  return max_audio_seconds * kBytesPerSecond + kWavHeaderRoom;
}

// What the request's handler has to add to its log line; the line is written by httplib's
// logger right after the handler, on the same thread.
thread_local std::string request_note;

// Request paths arrive percent-decoded: anything unusual is logged escaped, so that a request
// cannot forge log lines.
// A request line that could not be read leaves its parts empty.
std::string loggable(std::string_view text, std::string_view if_empty) {
  if (text.empty())
    return std::string(if_empty);
  const bool plain =
      std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 127; });
  return plain ? std::string(text) : escaped_quoted(text);
}

std::string status_words(int status) {
  switch (status) {
    case 400:
      return "bad request";
    case 404:
      return "not found";
    case 405:
      return "method not allowed";
    case 408:
      return "the request took too long to arrive";
    case 413:
      return "the request is too large";
    default:
      return fmt::format("request failed with status {}", status);
  }
}

void reply(httplib::Response& response, int status, const std::string& body) {
  response.status = status;
  response.set_content(body, "application/json");
}

void refuse(httplib::Response& response, int status, std::string message) {
  reply(response, status, error_body(message));
  request_note = std::move(message);
}

}  // namespace

std::size_t max_request_bytes(std::size_t max_audio_seconds) {
  return max_wav_bytes(max_audio_seconds) + kFormRoom;
}

TalvaneServer::TalvaneServer(ServerSettings settings, const TokenCheck& token,
                             RecognizerPool& recognizers, std::unique_ptr<httplib::Server> http)
    : settings_(std::move(settings)),
      token_(token),
      recognizers_(recognizers),
      http_(std::move(http)) {}

TalvaneServer::~TalvaneServer() {
  stop();
}

Result<std::unique_ptr<TalvaneServer>> TalvaneServer::start(const ServerSettings& settings,
                                                            const TokenCheck& token,
                                                            RecognizerPool& recognizers) {
  std::unique_ptr<httplib::Server> http;
  if (settings.tls) {
    auto tls = std::make_unique<httplib::SSLServer>(settings.tls->certificate.c_str(),
                                                    settings.tls->key.c_str());
    if (!tls->is_valid())
      return Error(fmt::format("cannot use the certificate {} with the key {}",
                               settings.tls->certificate.string(), settings.tls->key.string()));
    http = std::move(tls);
  } else {
    http = std::make_unique<httplib::Server>();
  }

  std::unique_ptr<TalvaneServer> server(
      new TalvaneServer(settings, token, recognizers, std::move(http)));
  server->route();
  httplib::Server& listener = *server->http_;
  if (settings.port == 0) {
    server->port_ = listener.bind_to_any_port(settings.host);
    if (server->port_ < 0)
      return Error::from_errno(errno).context("cannot listen on " + settings.host);
  } else {
    if (!listener.bind_to_port(settings.host, settings.port))
      return Error::from_errno(errno).context(
          fmt::format("cannot listen on {} port {}", settings.host, settings.port));
    server->port_ = settings.port;
  }
  server->listener_ = std::thread([&listener] { listener.listen_after_bind(); });
  while (!listener.is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return server;
}

std::string TalvaneServer::url() const {
  const bool ipv6 = settings_.host.find(':') != std::string::npos;
  return fmt::format("{}://{}{}{}:{}", settings_.tls ? "https" : "http", ipv6 ? "[" : "",
                     settings_.host, ipv6 ? "]" : "", port_);
}

void TalvaneServer::stop() {
  if (http_)
    http_->stop();
  if (listener_.joinable())
    listener_.join();
}

void TalvaneServer::route() {
  httplib::Server& http = *http_;
  const std::size_t threads = settings_.connection_threads;
  http.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  http.set_read_timeout(settings_.read_timeout);
  http.set_write_timeout(settings_.read_timeout);
  http.set_payload_max_length(max_request_bytes(settings_.upload.max_audio_seconds));
  // One request per connection. A refused upload may leave part of its body unread, and httplib
  // would read on in it as if it were the next request; a dictation makes one request anyway.
  http.set_keep_alive_max_count(1);

  // A note left behind by an answer that could not be written is not the next request's.
  http.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
    request_note.clear();
    return httplib::Server::HandlerResponse::Unhandled;
  });
  http.set_logger([](const httplib::Request& request, const httplib::Response& response) {
    logger(kLogServer)
        ->info("{} {} {} from {}{}", loggable(request.method, "-"), loggable(request.path, "-"),
               response.status, loggable(request.remote_addr, "-"),
               request_note.empty() ? "" : ": " + request_note);
    request_note.clear();
  });
  http.set_error_handler(httplib::Server::HandlerWithResponse(
      [](const httplib::Request&, httplib::Response& response) {
        if (!response.body.empty())
          return httplib::Server::HandlerResponse::Unhandled;
        reply(response, response.status, error_body(status_words(response.status)));
        return httplib::Server::HandlerResponse::Handled;
      }));

  http.Get("/health", [](const httplib::Request&, httplib::Response& response) {
    reply(response, 200, R"({"status":"ok"})");
  });

  http.Post("/v1/talvane", [this](const httplib::Request& request, httplib::Response& response,
                                  const httplib::ContentReader& read_body) {
    const auto deadline = std::chrono::steady_clock::now() + settings_.request_timeout;
    const std::size_t wav_limit = max_wav_bytes(settings_.upload.max_audio_seconds);
    const std::size_t body_limit = max_request_bytes(settings_.upload.max_audio_seconds);
    bool too_large = false;
    bool too_slow = false;
    auto in_time = [&] {
      too_slow = too_slow || std::chrono::steady_clock::now() > deadline;
      return !too_slow;
    };
    auto refuse_read_failure = [&] {
      const std::string too_long =
          fmt::format("the request is larger than {} seconds of audio allow",
                      settings_.upload.max_audio_seconds);
      // httplib itself refuses a declared length above the cap.
      if (response.status == 413 || too_large)
        return refuse(response, 413, too_long);
      if (too_slow)
        return refuse(response, 408,
                      fmt::format("the request took longer than {} s to arrive",
                                  settings_.request_timeout.count()));
      refuse(response, 400, "the form could not be read");
    };
    // A refused request's body is still read, up to the cap, and thrown away: the helper is
    // sending it and would otherwise meet a broken connection instead of the answer.
    auto refuse_after_reading = [&](int status, std::string message) {
      std::size_t discarded = 0;
      auto discard = [&](const char*, std::size_t size) {
        discarded += size;
        return discarded <= body_limit && in_time();
      };
      // httplib parses every multipart body as a form, whichever reader is asked for.
      if (request.is_multipart_form_data())
        read_body([](const httplib::MultipartFormData&) { return true; }, discard);
      else
        read_body(discard);
      refuse(response, status, std::move(message));
    };

    if (!token_.accepts(request.get_header_value("Authorization"))) {
      response.set_header("WWW-Authenticate", "Bearer");
      return refuse_after_reading(401, "missing or wrong access token");
    }
    if (!request.is_multipart_form_data())
      return refuse_after_reading(400, "expected a multipart form");

    UploadForm form;
    std::string* target = nullptr;
    std::size_t part_limit = 0;
    std::size_t part_bytes = 0;
    std::size_t parts = 0;
    const bool read = read_body(
        [&](const httplib::MultipartFormData& part) {
          if (++parts > kMaxFormParts)
            return false;
          part_bytes = 0;
          part_limit = kMaxTextPartBytes;
          target = nullptr;
          if (part.name == "file") {
            form.file.emplace();
            target = &*form.file;
            part_limit = wav_limit;
          } else if (part.name == "cleanup") {
            target = &form.cleanup;
          } else if (part.name == "cleanup_engine") {
            target = &form.cleanup_engine;
          }
          return true;
        },
        [&](const char* data, std::size_t size) {
          part_bytes += size;
          if (part_bytes > part_limit) {
            too_large = form.file && target == &*form.file;
            return false;
          }
          if (target != nullptr)
            target->append(data, size);
          return in_time();
        });
    if (!read)
      return refuse_read_failure();

    UploadAnswer answer = answer_upload(form, recognizers_, settings_.upload);
    reply(response, answer.status, answer.body);
    request_note = std::move(answer.summary);
  });
}

}  // namespace talvane::server
