// The main queue as the Qt application's event loop: work is invoked on the application object.
#pragma once

#include <functional>

#include "platform/main_queue.h"

namespace talvane {

// Needs a QApplication (or QCoreApplication) that outlives it; the thread that created the
// application is the main thread.
class QtMainQueue final : public MainQueue {
 public:
  void post(std::function<void()> work) override;
  void run_sync(std::function<void()> work) override;
  bool is_main_thread() const override;
};

}  // namespace talvane
