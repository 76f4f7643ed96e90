#include "support/http/stream_server.h"

#include <httplib.h>

#include <stdexcept>

#include "core/base/text.h"

namespace talvane::testing {
namespace {

constexpr auto kPatience = std::chrono::seconds(20);

// The headers of the request being handled on this thread, as they arrived.
thread_local httplib::Headers arrived_headers;

}  // namespace

StreamServer::StreamServer(std::string health)
    : server_(std::make_unique<httplib::Server>()),
      health_(std::move(health)),
      reply_(200, R"({"raw":"streamed words","text":"Streamed words.","cleaned":true,"stt_ms":12,)"
                  R"("cleanup_ms":3,"cleanup_error":null,"cleanup_engine":"local"})") {
  // httplib would parse a multipart body itself: relabelled, it reaches the reader raw.
  server_->set_pre_routing_handler([](const httplib::Request& request, httplib::Response&) {
    arrived_headers = request.headers;
    auto& headers = const_cast<httplib::Request&>(request).headers;
    auto type = headers.find("Content-Type");
    if (type != headers.end())
      type->second = "application/octet-stream";
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server_->Get("/health", [this](const httplib::Request&, httplib::Response& response) {
    {
      std::lock_guard lock(mutex_);
      ++health_checks_;
    }
    response.set_content(health_, "application/json");
  });
  server_->Post(".*", [this](const httplib::Request& request, httplib::Response& response,
                             const httplib::ContentReader& read) {
    std::size_t index = 0;
    {
      std::lock_guard lock(mutex_);
      Upload upload;
      upload.request.method = request.method;
      upload.request.target = request.target;
      for (const auto& [name, value] : arrived_headers)
        upload.request.headers.emplace(fold_ascii_lower(name), value);
      index = uploads_.size();
      uploads_.push_back(std::move(upload));
      ended_.push_back(false);
    }
    const bool complete = read([&](const char* data, std::size_t length) {
      {
        std::lock_guard lock(mutex_);
        uploads_[index].request.body.append(data, length);
      }
      changed_.notify_all();
      return true;
    });
    Reply reply;
    {
      std::lock_guard lock(mutex_);
      uploads_[index].complete = complete;
      ended_[index] = true;
      reply = reply_;
    }
    changed_.notify_all();
    response.status = reply.status;
    response.set_content(reply.body, reply.content_type.c_str());
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0)
    throw std::runtime_error("stream server: cannot bind a port on 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

StreamServer::~StreamServer() {
  server_->stop();
  thread_.join();
}

std::string StreamServer::url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void StreamServer::answer(Reply reply) {
  std::lock_guard lock(mutex_);
  reply_ = std::move(reply);
}

std::vector<StreamServer::Upload> StreamServer::uploads() const {
  std::lock_guard lock(mutex_);
  return uploads_;
}

std::size_t StreamServer::health_checks() const {
  std::lock_guard lock(mutex_);
  return health_checks_;
}

bool StreamServer::wait_for_body(std::size_t bytes) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, kPatience, [&] {
    return !uploads_.empty() && uploads_.back().request.body.size() >= bytes;
  });
}

bool StreamServer::wait_for_end() const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, kPatience, [&] { return !ended_.empty() && ended_.back(); });
}

}  // namespace talvane::testing
