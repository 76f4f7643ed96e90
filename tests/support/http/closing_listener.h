// A listener on 127.0.0.1 that takes each connection, reads what arrives first and hangs up
// without a word: with an orderly close, or with a reset.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace talvane::testing {

class ClosingListener {
 public:
  enum class Hangup { kClose, kReset };
  explicit ClosingListener(Hangup hangup);
  ~ClosingListener();
  ClosingListener(const ClosingListener&) = delete;
  ClosingListener& operator=(const ClosingListener&) = delete;

  // "http://127.0.0.1:<port>".
  std::string url() const;

 private:
  void serve();

  Hangup hangup_;
  int socket_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace talvane::testing
