#include "support/http/test_server.h"

#include "core/base/text.h"

#include <httplib.h>

#include <stdexcept>

namespace talvane::testing {
namespace {

// httplib hands each accepted connection to its task queue: counting there counts
// connections, not requests.
class CountingQueue : public httplib::TaskQueue {
 public:
  CountingQueue(std::shared_ptr<std::atomic<std::size_t>> counter, std::size_t threads)
      : counter_(std::move(counter)), pool_(threads) {}
  void enqueue(std::function<void()> task) override {
    counter_->fetch_add(1);
    pool_.enqueue(std::move(task));
  }
  void shutdown() override { pool_.shutdown(); }

 private:
  std::shared_ptr<std::atomic<std::size_t>> counter_;
  httplib::ThreadPool pool_;
};

// The most that one write of a repeated body sends.
constexpr std::size_t kBlockBytes = 64 * 1024;

// The headers of the request being handled on this thread, as they arrived (see start()).
thread_local httplib::Headers arrived_headers;

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  auto found = headers.find(fold_ascii_lower(name));
  if (found == headers.end())
    return std::nullopt;
  return found->second;
}

std::size_t RecordedRequest::header_count(std::string_view name) const {
  return headers.count(fold_ascii_lower(name));
}

TestServer::TestServer(int port) : server_(std::make_unique<httplib::Server>()) {
  start(port);
}

TestServer::TestServer(const TlsIdentity& identity, int port)
    : tls_(true),
      server_(
          std::make_unique<httplib::SSLServer>(identity.certificate.get(), identity.key.get())) {
  if (!server_->is_valid())
    throw std::runtime_error("test server: TLS set-up failed");
  start(port);
}

TestServer::~TestServer() {
  stop();
}

void TestServer::start(int port) {
  server_->new_task_queue = [counter = connections_] { return new CountingQueue(counter, 8); };
  // Short, so that stopping does not wait long for a client's idle pooled connection; many
  // requests per connection, so that the pooling benchmark measures what it means to.
  server_->set_keep_alive_timeout(2);
  server_->set_keep_alive_max_count(100000);
  server_->set_tcp_nodelay(true);
  // httplib parses multipart bodies itself and keeps no raw copy. Before routing, the
  // request's headers are saved and a multipart content type is relabelled, so that the
  // body reaches the handler byte for byte; the recorded headers are the saved ones.
  server_->set_pre_routing_handler([](const httplib::Request& request, httplib::Response&) {
    arrived_headers = request.headers;
    auto& headers = const_cast<httplib::Request&>(request).headers;
    auto type = headers.find("Content-Type");
    if (type != headers.end() && fold_ascii_lower(type->second).starts_with("multipart/")) {
      type->second = "application/octet-stream";
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  auto handle = [this](const httplib::Request& request, httplib::Response& response) {
    RecordedRequest recorded;
    recorded.method = request.method;
    recorded.target = request.target;
    for (const auto& [name, value] : arrived_headers)
      recorded.headers.emplace(fold_ascii_lower(name), value);
    recorded.body = request.body;
    recorded.remote = request.remote_addr + ":" + std::to_string(request.remote_port);
    Responder responder;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(recorded);
      auto found = responders_.find(request.path);
      responder = found != responders_.end() ? found->second : fallback_;
    }
    Reply reply;
    if (responder) {
      reply = responder(recorded);
    } else {
      reply.status = 404;
      reply.body = "no such path";
      reply.content_type = "text/plain";
    }
    serve(std::move(reply), &response);
  };
  server_->Get(".*", handle);
  server_->Post(".*", handle);
  server_->Put(".*", handle);
  server_->Delete(".*", handle);

  if (port == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
  } else if (server_->bind_to_port("127.0.0.1", port)) {
    port_ = port;
  }
  if (port_ <= 0)
    throw std::runtime_error("test server: cannot bind a port on 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() before the loop runs would be lost; wait until it does.
  while (!server_->is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void TestServer::serve(Reply reply, void* raw_response) {
  auto& response = *static_cast<httplib::Response*>(raw_response);
  if (reply.delay.count() > 0 && !wait_or_stop(reply.delay))
    return;
  response.status = reply.status;
  for (const auto& [name, value] : reply.headers)
    response.set_header(name, value);
  if (reply.repeat_to || reply.repeat_endlessly) {
    serve_repeated(reply, &response);
    return;
  }
  if (!reply.break_after) {
    if (!reply.body.empty() || reply.status != 204) {
      response.set_content(reply.body, reply.content_type.c_str());
    }
    return;
  }
  auto body = std::make_shared<std::string>(std::move(reply.body));
  const std::size_t sent = std::min(*reply.break_after, body->size());
  const auto stall = reply.stall;
  response.set_content_provider(
      body->size(), reply.content_type.c_str(),
      [this, body, sent, stall](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        if (offset < sent) {
          sink.write(body->data() + offset, sent - offset);
          return true;
        }
        if (stall.count() > 0)
          wait_or_stop(stall);
        return false;  // drops the connection in the middle of the body
      });
}

void TestServer::serve_repeated(const Reply& reply, void* raw_response) {
  auto& response = *static_cast<httplib::Response*>(raw_response);
  // A block of whole patterns, so that every write continues the pattern where it stopped.
  const std::string pattern = reply.body.empty() ? std::string("x") : reply.body;
  auto block = std::make_shared<std::string>();
  while (block->size() < kBlockBytes)
    block->append(pattern);
  block->append(pattern);
  const std::size_t period = pattern.size();
  auto piece = [block, period](std::size_t offset, std::size_t most) {
    const std::size_t start = offset % period;
    return std::string_view(*block).substr(start, std::min(most, kBlockBytes));
  };
  if (reply.repeat_endlessly) {
    response.set_chunked_content_provider(
        reply.content_type.c_str(), [this, piece](std::size_t offset, httplib::DataSink& sink) {
          if (stopping())
            return false;
          const std::string_view chunk = piece(offset, kBlockBytes);
          if (!sink.write(chunk.data(), chunk.size()))
            return false;  // the client has gone
          repeated_sent_ += chunk.size();
          return true;
        });
    return;
  }
  response.set_content_provider(
      static_cast<std::size_t>(*reply.repeat_to), reply.content_type.c_str(),
      [this, piece](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        if (stopping())
          return false;
        const std::string_view chunk = piece(offset, length);
        if (!sink.write(chunk.data(), chunk.size()))
          return false;
        repeated_sent_ += chunk.size();
        return true;
      });
}

bool TestServer::stopping() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

bool TestServer::wait_or_stop(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  return !stopping_cv_.wait_for(lock, duration, [this] { return stopping_; });
}

void TestServer::on(const std::string& path, Responder responder) {
  std::lock_guard lock(mutex_);
  responders_[path] = std::move(responder);
}

void TestServer::on_any(Responder responder) {
  std::lock_guard lock(mutex_);
  fallback_ = std::move(responder);
}

void TestServer::on(const std::string& path, Reply reply) {
  on(path, [reply](const RecordedRequest&) { return reply; });
}

std::string TestServer::url() const {
  return url_for_host("127.0.0.1");
}

std::string TestServer::url_for_host(std::string_view host) const {
  return std::string(tls_ ? "https://" : "http://") + std::string(host) + ":" +
         std::to_string(port_);
}

std::vector<RecordedRequest> TestServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void TestServer::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_)
      return;
    stopping_ = true;
  }
  stopping_cv_.notify_all();
  server_->stop();
  if (thread_.joinable())
    thread_.join();
}

}  // namespace talvane::testing
