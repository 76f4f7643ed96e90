// A real HTTP or HTTPS server on 127.0.0.1 and a free port, for the client's tests and the
// end-to-end tests. It records every request as it arrived, answers what the test asks for
// (any status, body, delay, a body that breaks off, a huge or endless body) and counts
// accepted connections.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/http/test_certs.h"

namespace httplib {
class Server;
}

namespace talvane::testing {

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query as sent
  // Header names folded to lower case; values as the server read them.
  std::multimap<std::string, std::string> headers;
  std::string body;  // the raw bytes, multipart bodies included
  std::string remote;

  // The first value of a header, or nothing.
  std::optional<std::string> header(std::string_view name) const;
  std::size_t header_count(std::string_view name) const;
};

struct Reply {
  Reply() = default;
  explicit Reply(int status, std::string body = {}, std::string content_type = "application/json")
      : status(status), body(std::move(body)), content_type(std::move(content_type)) {}
  // Waits before the head is sent.
  Reply&& after(std::chrono::milliseconds wait) && {
    delay = wait;
    return std::move(*this);
  }
  // Announces the whole body's length but sends only `bytes` of it, waits `wait` and drops
  // the connection.
  Reply&& broken_after(std::size_t bytes, std::chrono::milliseconds wait = {}) && {
    break_after = bytes;
    stall = wait;
    return std::move(*this);
  }

  // The body is `body` (or "x" when empty) repeated up to `bytes` bytes, announced with that
  // length and made while it is sent, so any size costs the server no memory.
  Reply&& repeated_to(std::uint64_t bytes) && {
    repeat_to = bytes;
    return std::move(*this);
  }
  // The body is `body` (or "x" when empty) repeated without end, in chunks; it ends when the
  // client stops reading or the server stops.
  Reply&& endless() && {
    repeat_endlessly = true;
    return std::move(*this);
  }

  Reply&& with_header(std::string name, std::string value) && {
    headers.emplace_back(std::move(name), std::move(value));
    return std::move(*this);
  }

  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::chrono::milliseconds delay{0};
  std::optional<std::size_t> break_after;
  std::chrono::milliseconds stall{0};
  std::optional<std::uint64_t> repeat_to;
  bool repeat_endlessly = false;
  std::vector<std::pair<std::string, std::string>> headers;
};

using Responder = std::function<Reply(const RecordedRequest&)>;

class TestServer {
 public:
  // Plain HTTP; port 0 picks a free one.
  explicit TestServer(int port = 0);
  // HTTPS with this certificate and key.
  explicit TestServer(const TlsIdentity& identity, int port = 0);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // Answers requests for `path` (any method); paths nobody set get a 404.
  void on(const std::string& path, Responder responder);
  void on(const std::string& path, Reply reply);
  // Answers every request whose path has no responder of its own.
  void on_any(Responder responder);

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" or "https://…", without a trailing "/".
  std::string url() const;
  // The same address under another host name that resolves to 127.0.0.1.
  std::string url_for_host(std::string_view host) const;

  std::vector<RecordedRequest> requests() const;
  std::size_t connections() const { return connections_->load(); }
  // Bytes of repeated and endless bodies handed to the network so far: how far a client
  // read before it gave up, give or take the sockets' buffers.
  std::uint64_t repeated_bytes_sent() const { return repeated_sent_.load(); }

  // Stops accepting, ends pending delays and waits for the server's threads.
  void stop();

 private:
  void start(int port);
  void serve(Reply reply, void* response);
  void serve_repeated(const Reply& reply, void* response);
  // Sleeps for `duration` unless the server stops first; false when it stopped.
  bool wait_or_stop(std::chrono::milliseconds duration);
  bool stopping() const;

  bool tls_ = false;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::shared_ptr<std::atomic<std::size_t>> connections_ =
      std::make_shared<std::atomic<std::size_t>>(0);
  std::atomic<std::uint64_t> repeated_sent_{0};

  mutable std::mutex mutex_;
  std::condition_variable stopping_cv_;
  bool stopping_ = false;
  std::map<std::string, Responder> responders_;
  Responder fallback_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace talvane::testing
