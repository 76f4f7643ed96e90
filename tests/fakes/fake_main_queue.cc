#include "fakes/fake_main_queue.h"

#include <future>
#include <memory>
#include <utility>

#include <gtest/gtest.h>

namespace talvane::testing {

FakeMainQueue::FakeMainQueue() : loop_([this] { loop(); }) {}

FakeMainQueue::~FakeMainQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  loop_.join();
}

void FakeMainQueue::loop() {
  for (;;) {
    std::function<void()> next;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !work_.empty(); });
      if (work_.empty())
        return;
      next = std::move(work_.front());
      work_.pop_front();
    }
    next();
    // The work's captures are released here, on the main thread, as in the application.
    next = nullptr;
  }
}

void FakeMainQueue::post(std::function<void()> work) {
  // Notified under the lock: once the work can run, the poster no longer touches the queue,
  // which the test may then destroy.
  std::lock_guard lock(mutex_);
  work_.push_back(std::move(work));
  wake_.notify_one();
}

void FakeMainQueue::run_sync(std::function<void()> work) {
  if (is_main_thread()) {
    ADD_FAILURE() << "run_sync on the main thread would wait for itself";
    work();
    return;
  }
  // Shared, so that neither side can free the promise while the other still touches it.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  post([work = std::move(work), done] {
    work();
    done->set_value();
  });
  finished.wait();
}

bool FakeMainQueue::is_main_thread() const {
  return std::this_thread::get_id() == loop_.get_id();
}

void FakeMainQueue::drain() {
  run_sync([] {});
}

}  // namespace talvane::testing
