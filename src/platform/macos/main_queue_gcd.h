// The main thread's work queue on macOS: Grand Central Dispatch's main queue, which the
// application's event loop drains.
#pragma once

#include <functional>

#include "platform/main_queue.h"

namespace talvane {

class GcdMainQueue final : public MainQueue {
 public:
  void post(std::function<void()> work) override;
  void run_sync(std::function<void()> work) override;
  bool is_main_thread() const override;
};

}  // namespace talvane
