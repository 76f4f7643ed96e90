// The main thread's work queue. User-interface objects are touched only through it.
#pragma once

#include <functional>

namespace talvane {

class MainQueue {
 public:
  virtual ~MainQueue() = default;
  // Runs `work` on the main thread later; returns at once. Posts from one thread keep their order.
  virtual void post(std::function<void()> work) = 0;
  // Runs `work` on the main thread and returns when it has finished. Never call it on the main
  // thread: the main thread would wait for itself.
  virtual void run_sync(std::function<void()> work) = 0;
  virtual bool is_main_thread() const = 0;
};

}  // namespace talvane
