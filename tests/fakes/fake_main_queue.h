// A main queue with a real main thread of its own, so that post and run_sync hand work across
// threads as they do in the application.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/main_queue.h"

namespace talvane::testing {

class FakeMainQueue : public MainQueue {
 public:
  FakeMainQueue();
  // Runs what is still queued, then ends the loop.
  ~FakeMainQueue() override;
  FakeMainQueue(const FakeMainQueue&) = delete;
  FakeMainQueue& operator=(const FakeMainQueue&) = delete;

  void post(std::function<void()> work) override;
  // Fails the test when called on the main thread (the application would hang there), and
  // then runs the work inline so that the test can end.
  void run_sync(std::function<void()> work) override;
  bool is_main_thread() const override;

  std::thread::id main_thread_id() const { return loop_.get_id(); }
  // Returns once everything posted before the call has run.
  void drain();

 private:
  void loop();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> work_;  // guarded by mutex_
  bool stopping_ = false;                   // guarded by mutex_
  std::thread loop_;
};

}  // namespace talvane::testing
