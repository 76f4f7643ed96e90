// A transcription server that takes the streamed upload: its health answer names the stream
// path, and it reads each stream's body as it arrives, so a test can see audio reach it while
// the key is still held, and whether the stream was ended or aborted.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/http/test_server.h"

namespace talvane::testing {

class StreamServer {
 public:
  static constexpr const char* kHealthBody = R"({"status":"ok","stream":"/v1/talvane/stream"})";

  // On 127.0.0.1 and a free port; `health` is the body of GET /health.
  explicit StreamServer(std::string health = kHealthBody);
  ~StreamServer();
  StreamServer(const StreamServer&) = delete;
  StreamServer& operator=(const StreamServer&) = delete;

  // "http://127.0.0.1:<port>".
  std::string url() const;
  // What a complete stream (or one-shot upload) gets; by default 200 and `answer_body`.
  void answer(Reply reply);

  struct Upload {
    RecordedRequest request;  // the body as far as it arrived
    bool complete = false;    // false: the client broke the request off
  };
  // Every POST so far, streamed or not, in the order they began.
  std::vector<Upload> uploads() const;
  std::size_t health_checks() const;
  // Waits until the latest upload has brought at least `bytes` body bytes; false after the
  // tests' patience.
  bool wait_for_body(std::size_t bytes) const;
  // Waits until the latest upload is over, complete or broken off.
  bool wait_for_end() const;

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::string health_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Reply reply_;
  std::vector<Upload> uploads_;
  std::vector<bool> ended_;
  std::size_t health_checks_ = 0;
};

}  // namespace talvane::testing
