#include "server/http_server.h"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "core/base/text.h"
#include "core/log/log.h"
#include "server/connection_tally.h"
#include "server/descriptors.h"
#include "server/form_upload.h"
#include "server/multipart_reader.h"
#include "server/openai_api.h"

namespace talvane::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kBodyPieceBytes = 16 * 1024;
// After an answer that leaves part of a body unread, the rest is read and dropped for a
// moment, so that the client meets the answer and not a reset connection.
constexpr std::chrono::seconds kLinger{2};
constexpr std::size_t kMaxLoggedPath = 80;
// Connections taken from the listening queue at each turn of the event loop, at most.
constexpr int kAcceptBatch = 64;
// Connections that end without a request are summarised at most this often.
constexpr std::chrono::seconds kTallyPeriod{1};
// A streamed recording's bytes in a second of real time: 16 kHz, 16-bit mono.
constexpr double kStreamBytesPerSecond = 16000 * 2;

std::string_view view(beast::string_view text) {
  return {text.data(), text.size()};
}

std::string loggable(std::string_view text) {
  if (text.empty())
    return "-";
  std::string shown(first_scalars(text, kMaxLoggedPath));
  const bool plain =
      std::all_of(shown.begin(), shown.end(), [](char c) { return c > ' ' && c < 127; });
  if (!plain)
    shown = escaped_quoted(shown);
  return shown.size() < text.size() && plain ? shown + "..." : shown;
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
    case 431:
      return "the request head is too large";
    default:
      return fmt::format("request failed with status {}", status);
  }
}

// Connections that may be closed to make room for a new one, oldest first: each entry closes
// one, once it has been taken off the list.
using RoomList = std::list<std::function<void()>>;

struct Reply {
  int status = 200;
  std::string body;
  std::string note;  // for the log line
  bool ask_for_token = false;
  std::string content_type = "application/json";
};

Reply from_answer(UploadAnswer answer) {
  return {answer.status, std::move(answer.body), std::move(answer.summary), false,
          std::move(answer.content_type)};
}

Reply failure(int status, std::string message) {
  return from_answer(refusal(status, std::move(message)));
}

Reply plain_failure(int status) {
  Reply reply = failure(status, status_words(status));
  reply.note.clear();
  return reply;
}

// The methods a path that is served takes, none for another path. HEAD goes wherever GET does,
// as HTTP wants of every server.
std::optional<std::string_view> allowed_methods(std::string_view path) {
  if (path == "/health" || path == kOpenaiModelsPath)
    return "GET, HEAD";
  if (path == "/v1/talvane" || path == kStreamPath || path == kOpenaiTranscriptionPath)
    return "POST";
  return std::nullopt;
}

}  // namespace

std::size_t memory_margin_bytes(const ServerSettings& settings, std::size_t recognizers) {
  constexpr std::size_t kPerConnection = kMaxHeadBytes * 2 + kBodyPieceBytes + 16 * 1024;
  constexpr std::size_t kFixed = 32 * 1024 * 1024;
  // A one-shot recording is held as the file and as its samples; a recogniser grows with what
  // it hears until its reload.
  return settings.max_connections * kPerConnection +
         (recognizers + 2) * 2 * max_request_bytes(settings.upload.max_audio_seconds) +
         recognizers * settings.upload.max_audio_seconds * kRecognizerGrowthPerSecond + kFixed;
}

struct TalvaneServer::Impl {
  ServerSettings settings;
  TokenCheck token;
  RecognizerPool& recognizers;
  std::size_t upload_slots;
  std::size_t max_connections;
  std::unique_ptr<asio::io_context> io = std::make_unique<asio::io_context>(1);
  std::optional<asio::ssl::context> tls;
  // Made and destroyed with `io`.
  std::optional<tcp::acceptor> acceptor{std::in_place, *io};
  std::optional<asio::steady_timer> accept_pause{std::in_place, *io};
  std::optional<asio::steady_timer> tally_timer{std::in_place, *io};
  int port = 0;
  std::thread thread;
  UtteranceCount utterances;

  // Touched on the I/O thread only, or once it has ended.
  std::map<std::string, std::size_t> connections_from;
  std::size_t connections = 0;
  std::size_t uploads = 0;
  // When the table is full, a connection already answered and lingering goes first, then the
  // oldest one that has not sent a whole head yet, so that a client that asks promptly is served.
  RoomList lingering;
  RoomList waiting_heads;
  ConnectionTally tally;
  bool tally_due = false;
  Clock::time_point last_tally;

  // Recognitions post their answers to the I/O thread while it exists.
  std::mutex post_mutex;
  asio::io_context* post_target = nullptr;  // guarded by post_mutex

  Impl(ServerSettings given, const TokenCheck& check, RecognizerPool& pool)
      : settings(std::move(given)),
        token(check),
        recognizers(pool),
        upload_slots(pool.size() + 2),
        max_connections(connection_budget(settings.max_connections)) {}

  void accept();
  void on_accept(tcp::socket socket);
  // Counts a connection that ended without a request; the summary follows within a second.
  void count_unserved(const std::string& reason);
  void write_tally();
  void post(std::function<void()> work) {
    std::lock_guard lock(post_mutex);
    if (post_target != nullptr)
      asio::post(*post_target, std::move(work));
  }
};

namespace {

// One connection: one request, its answer, then the connection closes.
template <class Stream>
class Session : public std::enable_shared_from_this<Session<Stream>> {
 public:
  Session(TalvaneServer::Impl& server, Stream stream, std::string address)
      : server_(server),
        stream_(std::move(stream)),
        address_(std::move(address)),
        accepted_(Clock::now()),
        deadline_(beast::get_lowest_layer(stream_).get_executor()) {}

  ~Session() {
    leave(waiting_);
    leave(lingering_);
    upload_.reset();
    if (counted_upload_)
      --server_.uploads;
    release_slot();
    if (!head_read_) {
      server_.count_unserved(note_.empty() ? "dropped" : note_);
      return;
    }
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - accepted_);
    logger(kLogServer)
        ->info("{} {} {} from {}, {} bytes in {} ms{}", loggable(method_), loggable(path_),
               status_ != 0 ? std::to_string(status_) : "-", address_, body_bytes_, took.count(),
               note_.empty() ? "" : ": " + note_);
  }

  void run() {
    offer_room(waiting_, server_.waiting_heads, &Session::make_room_before_head);
    if constexpr (kTls) {
      lowest().expires_at(accepted_ + server_.settings.read_timeout);
      stream_.async_handshake(asio::ssl::stream_base::server,
                              [self = this->shared_from_this()](beast::error_code error) {
                                if (self->closed_)
                                  return;
                                if (error) {
                                  self->note_ =
                                      error == beast::error::timeout
                                          ? fmt::format("no TLS handshake within {} s",
                                                        self->server_.settings.read_timeout.count())
                                          : "the TLS handshake failed";
                                  return self->close();
                                }
                                self->lowest().expires_never();
                                self->read_head();
                              });
    } else {
      read_head();
    }
  }

 private:
  static constexpr bool kTls = !std::is_same_v<Stream, beast::tcp_stream>;

  beast::tcp_stream& lowest() { return beast::get_lowest_layer(stream_); }

  // A place in one of the server's lists of connections that can make room.
  struct Place {
    RoomList* list = nullptr;  // none while in no list
    RoomList::iterator at;
  };
  void offer_room(Place& place, RoomList& list, void (Session::*make_room)()) {
    place.list = &list;
    place.at = list.insert(list.end(), [weak = this->weak_from_this(), &place, make_room] {
      if (auto self = weak.lock()) {
        place.list = nullptr;
        (self.get()->*make_room)();
      }
    });
  }
  void leave(Place& place) {
    if (place.list != nullptr)
      place.list->erase(place.at);
    place.list = nullptr;
  }
  void make_room_before_head() {
    note_ = "closed to make room, no request yet";
    close();
    release_slot();
  }
  // Its answer has been sent: what the client sent since is read first where it can be without
  // waiting, so that the close is not a reset that could cost the client the answer.
  void make_room_after_answer() {
    if constexpr (!kTls) {
      char unread[4096];
      for (int i = 0; i < 64; ++i) {
        if (::recv(lowest().socket().native_handle(), unread, sizeof unread, MSG_DONTWAIT) <= 0)
          break;
      }
    }
    close();
    release_slot();
  }
  // The connection stops counting against the limits once its socket is closed.
  void release_slot() {
    if (released_)
      return;
    released_ = true;
    if (--server_.connections_from[address_] == 0)
      server_.connections_from.erase(address_);
    --server_.connections;
  }

  // Reads end at `when` with a cancellation, not with the stream's own time limit, which would
  // close the connection before a 408 could be written.
  void arm(Clock::time_point when) {
    lowest().expires_never();
    timed_out_ = false;
    deadline_.expires_at(when);
    deadline_.async_wait([weak = this->weak_from_this()](beast::error_code error) {
      auto self = weak.lock();
      if (error || !self)
        return;
      self->timed_out_ = true;
      beast::error_code ignored;
      self->lowest().socket().cancel(ignored);
    });
  }
  bool timed_out(beast::error_code error) {
    deadline_.cancel();
    return error && timed_out_;
  }

  void read_head() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(kMaxHeadBytes));
    // Bodies are counted against the upload limits as they are read.
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    arm(accepted_ + server_.settings.read_timeout);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = this->shared_from_this()](
                                beast::error_code error, std::size_t) { self->on_head(error); });
  }

  void on_head(beast::error_code error) {
    if (closed_)
      return;
    leave(waiting_);
    if (timed_out(error)) {
      if (!parser_->got_some() && buffer_.size() == 0) {
        note_ = fmt::format("no request within {} s", server_.settings.read_timeout.count());
        return close();
      }
      note_ = fmt::format("the request head did not arrive within {} s",
                          server_.settings.read_timeout.count());
      return answer(plain_failure(408));
    }
    if (error == http::error::header_limit) {
      note_ = fmt::format("the request head is larger than {} bytes", kMaxHeadBytes);
      return answer(plain_failure(431));
    }
    if (error == http::error::end_of_stream || error == asio::error::connection_reset ||
        error == asio::error::eof || error == asio::ssl::error::stream_truncated) {
      note_ =
          parser_->got_some() ? "closed before its request was whole" : "closed without a request";
      return close();
    }
    if (error) {
      note_ = "an unreadable request";
      return answer(plain_failure(400));
    }
    head_read_ = true;
    const auto& request = parser_->get();
    method_ = std::string(view(request.method_string()));
    path_ = std::string(view(request.target()));
    const std::string_view path = std::string_view(path_).substr(0, path_.find('?'));
    // HEAD is answered as GET is, without the body.
    head_only_ = request.method() == http::verb::head;
    const bool get = request.method() == http::verb::get || head_only_;
    const bool post = request.method() == http::verb::post;
    if (get && path == "/health")
      return answer(
          {200, fmt::format(R"({{"status":"ok","stream":"{}"}})", kStreamPath), "", false});
    if (post && (path == "/v1/talvane" || path == kStreamPath))
      return begin_upload(path == kStreamPath, talvane_answer_rules());
    // Other tools' transcription requests: the same token, limits and rules, their own shape.
    openai_ = path == kOpenaiTranscriptionPath || path == kOpenaiModelsPath;
    if (post && path == kOpenaiTranscriptionPath)
      return begin_upload(false, openai_answer_rules());
    if (get && path == kOpenaiModelsPath) {
      if (auto refused = refuse_token())
        return answer(std::move(*refused));
      return answer({200, openai_models_body(), "", false});
    }
    if (const auto allowed = allowed_methods(path)) {
      allow_ = *allowed;
      return answer(plain_failure(405));
    }
    answer(plain_failure(404));
  }

  std::optional<Reply> refuse_token() {
    const auto& request = parser_->get();
    const auto authorization = request.find(http::field::authorization);
    if (authorization != request.end() && server_.token.accepts(view(authorization->value())))
      return std::nullopt;
    Reply reply = failure(401, "missing or wrong access token");
    reply.ask_for_token = true;
    return reply;
  }

  void begin_upload(bool streamed, AnswerRules rules) {
    const auto& request = parser_->get();
    if (auto refused = refuse_token())
      return answer(std::move(*refused));
    const auto boundary = form_boundary(view(request[http::field::content_type]));
    if (!boundary)
      return answer(failure(400, "expected a multipart form"));
    const std::size_t max_audio = server_.settings.upload.max_audio_seconds;
    const auto declared = parser_->content_length();
    if (declared && *declared > max_request_bytes(max_audio))
      return answer(failure(
          413, fmt::format("the request is larger than {} seconds of audio allow", max_audio)));
    if (server_.uploads >= server_.upload_slots)
      return answer(failure(503, "the server is busy"));
    ++server_.uploads;
    counted_upload_ = true;

    std::weak_ptr<Session> weak = this->shared_from_this();
    TalvaneServer::Impl& server = server_;
    upload_ = std::make_unique<FormUpload>(
        server_.settings.upload, server_.recognizers, server_.utterances, *boundary, streamed,
        [weak, &server](UploadAnswer answer) {
          server.post([weak, answer = std::move(answer)]() mutable {
            if (auto self = weak.lock())
              self->on_recognised(std::move(answer));
          });
        },
        std::move(rules));
    streamed_ = streamed;
    body_started_ = Clock::now();
    body_deadline_ = body_started_ + server_.settings.request_timeout;
    piece_ = std::make_unique<std::array<char, kBodyPieceBytes>>();
    if (beast::iequals(request[http::field::expect], "100-continue")) {
      auto go_on = std::make_shared<http::response<http::empty_body>>(http::status::continue_, 11);
      lowest().expires_after(server_.settings.read_timeout);
      return http::async_write(
          stream_, *go_on,
          [self = this->shared_from_this(), go_on](beast::error_code error, std::size_t) {
            if (error) {
              self->note_ = "the client went away";
              return self->close();
            }
            self->read_body();
          });
    }
    read_body();
  }

  void read_body() {
    if (parser_->is_done())
      return end_body();
    auto& body = parser_->get().body();
    body.data = piece_->data();
    body.size = piece_->size();
    stall_deadline_ = Clock::now() + server_.settings.read_timeout;
    arm(std::min({stall_deadline_, body_deadline_, lagging_stream_deadline()}));
    http::async_read_some(stream_, buffer_, *parser_,
                          [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                            self->on_body(error);
                          });
  }

  // When a stream falls more than stream_lag behind real time. What the client has already
  // delivered counts, read yet or not, so that a server slow to read does not blame it.
  Clock::time_point lagging_stream_deadline() {
    if (!streamed_)
      return Clock::time_point::max();
    beast::error_code ignored;
    const std::size_t delivered =
        body_bytes_ + buffer_.size() + lowest().socket().available(ignored);
    const std::chrono::duration<double> covered(static_cast<double>(delivered) /
                                                kStreamBytesPerSecond);
    return body_started_ + server_.settings.stream_lag +
           std::chrono::duration_cast<Clock::duration>(covered);
  }

  void on_body(beast::error_code error) {
    const bool too_slow = timed_out(error);
    const std::size_t got = piece_->size() - parser_->get().body().size;
    if (error == http::error::need_buffer)
      error = {};
    body_bytes_ += got;
    const std::size_t max_audio = server_.settings.upload.max_audio_seconds;
    if (body_bytes_ > max_request_bytes(max_audio))
      return answer(failure(
          413, fmt::format("the request is larger than {} seconds of audio allow", max_audio)));
    if (got > 0) {
      if (auto refused = upload_->feed(std::string_view(piece_->data(), got)))
        return answer(from_answer(std::move(*refused)));
    }
    if (streamed_ && !parser_->is_done() && Clock::now() >= lagging_stream_deadline())
      return answer(failure(408, fmt::format("the stream fell more than {} s behind real time",
                                             server_.settings.stream_lag.count())));
    if (too_slow) {
      if (Clock::now() >= body_deadline_)
        return answer(failure(408, fmt::format("the request took longer than {} s to arrive",
                                               server_.settings.request_timeout.count())));
      if (Clock::now() >= stall_deadline_)
        return answer(failure(408, fmt::format("the request stalled for {} s",
                                               server_.settings.read_timeout.count())));
      // Only the stream's pace was due, and what waits to be read has caught it up.
      return read_body();
    }
    if (error) {
      const bool gone = error == http::error::partial_message || error == asio::error::eof ||
                        error == asio::error::connection_reset ||
                        error == asio::ssl::error::stream_truncated;
      if (gone) {
        upload_.reset();
        note_ = "the client went away before its request was whole; nothing kept";
        return close();
      }
      return answer(failure(400, "the form could not be read"));
    }
    read_body();
  }

  void end_body() {
    piece_.reset();
    if (auto refused = upload_->end())
      return answer(from_answer(std::move(*refused)));
    lowest().expires_never();
    watch_client();
  }

  // While the words are found, nothing more is expected from the client. Bytes it sends now (a
  // stray line end, a pipelined request) are read and dropped; a reset means it left. Its end
  // closing may be a half-close by a client that still reads, or a client gone: an interim
  // 100 answer tells them apart, as a closed socket answers it with a reset. Over TLS, whose
  // records cannot be read past here, the end closing counts as the client gone.
  void watch_client() {
    if constexpr (kTls) {
      watching_ = true;
      lowest().socket().async_wait(
          tcp::socket::wait_read, [self = this->shared_from_this()](beast::error_code error) {
            self->watching_ = false;
            if (error == asio::error::operation_aborted || self->answering_ || self->closed_)
              return;
            char byte = 0;
            const auto peeked =
                ::recv(self->lowest().socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
            if (error || peeked == 0 || (peeked < 0 && errno != EAGAIN))
              self->client_gone();
          });
    } else {
      if (!piece_)
        piece_ = std::make_unique<std::array<char, kBodyPieceBytes>>();
      watching_ = true;
      lowest().socket().async_read_some(
          asio::buffer(*piece_),
          [self = this->shared_from_this()](beast::error_code error, std::size_t got) {
            self->watching_ = false;
            if (error == asio::error::operation_aborted || self->answering_ || self->closed_)
              return;
            self->drained_ += got;
            if (error == asio::error::eof)
              return self->probe_half_close();
            if (error)
              return self->client_gone();
            self->watch_client();
          });
    }
  }

  void probe_half_close() {
    constexpr std::string_view kInterim = "HTTP/1.1 100 Continue\r\n\r\n";
    const int fd = lowest().socket().native_handle();
    if (::send(fd, kInterim.data(), kInterim.size(), MSG_DONTWAIT | MSG_NOSIGNAL) !=
        static_cast<ssize_t>(kInterim.size()))
      return client_gone();
    check_for_reset();
  }

  // The pending check keeps the connection, and so its recognition, alive.
  void check_for_reset() {
    deadline_.expires_after(std::chrono::milliseconds(200));
    deadline_.async_wait([self = this->shared_from_this()](beast::error_code error) {
      if (error || self->answering_ || self->closed_)
        return;
      int pending = 0;
      socklen_t size = sizeof pending;
      if (::getsockopt(self->lowest().socket().native_handle(), SOL_SOCKET, SO_ERROR, &pending,
                       &size) != 0 ||
          pending != 0)
        return self->client_gone();
      self->check_for_reset();
    });
  }

  void client_gone() {
    upload_.reset();
    note_ = "the client went away before the answer";
    close();
  }

  void on_recognised(UploadAnswer answer) {
    if (closed_)
      return;
    upload_.reset();
    this->answer(from_answer(std::move(answer)));
  }

  void answer(Reply reply) {
    if (closed_ || answering_)
      return;
    answering_ = true;
    if (watching_) {
      beast::error_code ignored;
      lowest().socket().cancel(ignored);
    }
    deadline_.cancel();
    status_ = reply.status;
    if (!reply.note.empty())
      note_ = std::move(reply.note);
    response_.version(11);
    response_.result(static_cast<unsigned>(reply.status));
    if (openai_ && reply.status >= 400)
      reply.body = openai_error_body(reply.status, reply.body);
    response_.set(http::field::content_type, reply.content_type);
    if (reply.ask_for_token)
      response_.set(http::field::www_authenticate, "Bearer");
    if (!allow_.empty())
      response_.set(http::field::allow, beast::string_view(allow_.data(), allow_.size()));
    response_.keep_alive(false);
    response_.body() = std::move(reply.body);
    response_.prepare_payload();
    if (head_only_) {
      // The length GET's body would have, and no body.
      const std::size_t length = response_.body().size();
      response_.body().clear();
      response_.content_length(length);
    }
    lowest().expires_after(server_.settings.read_timeout);
    http::async_write(stream_, response_,
                      [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                        if (error)
                          return self->close();
                        self->linger();
                      });
  }

  void linger() {
    upload_.reset();
    offer_room(lingering_, server_.lingering, &Session::make_room_after_answer);
    lowest().expires_after(kLinger);
    if constexpr (kTls) {
      stream_.async_shutdown(
          [self = this->shared_from_this()](beast::error_code) { self->close(); });
    } else {
      beast::error_code ignored;
      lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
      drain();
    }
  }

  void drain() {
    if (!piece_)
      piece_ = std::make_unique<std::array<char, kBodyPieceBytes>>();
    lowest().async_read_some(asio::buffer(*piece_), [self = this->shared_from_this()](
                                                        beast::error_code error, std::size_t got) {
      self->drained_ += got;
      if (error ||
          self->drained_ > max_request_bytes(self->server_.settings.upload.max_audio_seconds))
        return self->close();
      self->drain();
    });
  }

  void close() {
    if (closed_)
      return;
    closed_ = true;
    leave(waiting_);
    leave(lingering_);
    upload_.reset();
    deadline_.cancel();
    beast::error_code ignored;
    lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
    lowest().close();
  }

  TalvaneServer::Impl& server_;
  Stream stream_;
  std::string address_;
  Clock::time_point accepted_;
  Clock::time_point body_started_;
  Clock::time_point body_deadline_;
  Clock::time_point stall_deadline_;
  bool streamed_ = false;
  beast::flat_buffer buffer_{kMaxHeadBytes};
  std::optional<http::request_parser<http::buffer_body>> parser_;
  std::unique_ptr<std::array<char, kBodyPieceBytes>> piece_;
  std::size_t body_bytes_ = 0;
  std::size_t drained_ = 0;
  asio::steady_timer deadline_;
  bool timed_out_ = false;
  bool watching_ = false;
  Place waiting_;    // for its head
  Place lingering_;  // after its answer
  bool released_ = false;
  std::unique_ptr<FormUpload> upload_;
  bool counted_upload_ = false;
  http::response<http::string_body> response_;
  bool head_read_ = false;
  bool openai_ = false;  // failures answered in the shape OpenAI's clients read
  bool head_only_ = false;
  std::string_view allow_;  // the methods a 405 names
  bool answering_ = false;
  bool closed_ = false;
  std::string method_;
  std::string path_;
  int status_ = 0;
  std::string note_;
};

}  // namespace

void TalvaneServer::Impl::accept() {
  acceptor->async_accept([this](beast::error_code error, tcp::socket socket) {
    if (error == asio::error::operation_aborted)
      return;
    if (error) {
      // Out of descriptors, most likely: a pause lets connections end.
      count_unserved("not accepted: " + error.message());
      accept_pause->expires_after(std::chrono::milliseconds(100));
      accept_pause->async_wait([this](beast::error_code waited) {
        if (!waited)
          accept();
      });
      return;
    }
    on_accept(std::move(socket));
    // What else waits in the listening queue is taken now, a batch at a time, rather than one
    // connection per turn of the event loop: under a flood of short connections the queue then
    // stays short, and a new client's connection is not dropped by the system for want of room.
    for (int more = 0; more < kAcceptBatch; ++more) {
      tcp::socket next(*io);
      beast::error_code failed;
      acceptor->accept(next, failed);
      if (failed)
        break;
      on_accept(std::move(next));
    }
    accept();
  });
}

void TalvaneServer::Impl::on_accept(tcp::socket socket) {
  beast::error_code error;
  const auto remote = socket.remote_endpoint(error);
  if (error)
    return count_unserved("gone before it was accepted");
  std::string address = remote.address().to_string();
  const auto from_here = connections_from.find(address);
  if (from_here != connections_from.end() && from_here->second >= kMaxConnectionsPerAddress) {
    count_unserved("refused, too many from one address");
    socket.close(error);
    return;
  }
  if (connections >= max_connections) {
    RoomList& room = lingering.empty() ? waiting_heads : lingering;
    if (room.empty()) {
      count_unserved("refused, too many connections");
      socket.close(error);
      return;
    }
    auto make_room = std::move(room.front());
    room.pop_front();
    make_room();
  }
  ++connections_from[address];
  ++connections;
  beast::tcp_stream stream(std::move(socket));
  if (tls)
    std::make_shared<Session<beast::ssl_stream<beast::tcp_stream>>>(
        *this, beast::ssl_stream<beast::tcp_stream>(std::move(stream), *tls), std::move(address))
        ->run();
  else
    std::make_shared<Session<beast::tcp_stream>>(*this, std::move(stream), std::move(address))
        ->run();
}

void TalvaneServer::Impl::count_unserved(const std::string& reason) {
  tally.add(reason);
  if (tally_due || !tally_timer)
    return;
  tally_due = true;
  tally_timer->expires_at(std::max(Clock::now(), last_tally + kTallyPeriod));
  tally_timer->async_wait([this](beast::error_code error) {
    if (!error)
      write_tally();
  });
}

void TalvaneServer::Impl::write_tally() {
  tally_due = false;
  last_tally = Clock::now();
  if (auto summary = tally.take_summary())
    logger(kLogServer)->info("{}", *summary);
}

TalvaneServer::TalvaneServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TalvaneServer::~TalvaneServer() {
  stop();
}

Result<std::unique_ptr<TalvaneServer>> TalvaneServer::start(const ServerSettings& settings,
                                                            const TokenCheck& token,
                                                            RecognizerPool& recognizers) {
  auto impl = std::make_unique<Impl>(settings, token, recognizers);
  if (settings.tls) {
    impl->tls.emplace(asio::ssl::context::tls_server);
    beast::error_code error;
    impl->tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                               asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                               asio::ssl::context::no_tlsv1_1,
                           error);
    impl->tls->use_certificate_chain_file(settings.tls->certificate.string(), error);
    if (!error)
      impl->tls->use_private_key_file(settings.tls->key.string(), asio::ssl::context::pem, error);
    if (error)
      return Error(fmt::format("cannot use the certificate {} with the key {}",
                               settings.tls->certificate.string(), settings.tls->key.string()));
  }

  const std::string where =
      fmt::format("cannot listen on {} port {}", settings.host, settings.port);
  beast::error_code error;
  auto address = asio::ip::make_address(settings.host, error);
  if (error) {
    tcp::resolver resolver(*impl->io);
    const auto found = resolver.resolve(settings.host, "", error);
    if (error || found.empty())
      return Error("no such address").context(where);
    address = found.begin()->endpoint().address();
  }
  const tcp::endpoint endpoint(address, static_cast<unsigned short>(settings.port));
  tcp::acceptor& acceptor = *impl->acceptor;
  acceptor.open(endpoint.protocol(), error);
  // A restart may bind while the last run's connections wind down; a port that another
  // socket listens on stays refused (no SO_REUSEPORT), so two servers never share one.
  if (!error)
    acceptor.set_option(asio::socket_base::reuse_address(true), error);
  if (!error)
    acceptor.bind(endpoint, error);
  if (error == asio::error::address_in_use)
    return Error("the address is in use, perhaps by another talvane-server").context(where);
  if (!error)
    acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error)
    return Error(error.message()).context(where);
  // Accepted without waiting, in batches (see accept).
  acceptor.non_blocking(true, error);
  if (error)
    return Error(error.message()).context(where);
  impl->port = acceptor.local_endpoint().port();
  impl->post_target = impl->io.get();
  impl->accept();
  impl->thread = std::thread([io = impl->io.get()] { io->run(); });
  return std::unique_ptr<TalvaneServer>(new TalvaneServer(std::move(impl)));
}

int TalvaneServer::port() const {
  return impl_->port;
}

std::string TalvaneServer::url() const {
  const std::string& host = impl_->settings.host;
  const bool ipv6 = host.find(':') != std::string::npos;
  return fmt::format("{}://{}{}{}:{}", impl_->settings.tls ? "https" : "http", ipv6 ? "[" : "",
                     host, ipv6 ? "]" : "", impl_->port);
}

void TalvaneServer::stop() {
  if (!impl_->io)
    return;
  impl_->io->stop();
  if (impl_->thread.joinable())
    impl_->thread.join();
  {
    std::lock_guard lock(impl_->post_mutex);
    impl_->post_target = nullptr;
  }
  // Dropping the pending work drops the connections, which cancel their recognitions.
  impl_->acceptor.reset();
  impl_->accept_pause.reset();
  impl_->tally_timer.reset();
  impl_->io.reset();
  impl_->utterances.wait_idle();
  impl_->write_tally();
}

}  // namespace talvane::server
