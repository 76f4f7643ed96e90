// The main thread's work queue on macOS: blocks performed by the main run loop in its common
// modes. Unlike Grand Central Dispatch's main queue, which runs one block at a time and so
// stands still while a block shows a modal dialog, the run loop performs them in the nested
// loops of alerts, menus and window dragging too.
#pragma once

#include <functional>

#include "platform/main_queue.h"

namespace talvane {

class RunLoopMainQueue final : public MainQueue {
 public:
  void post(std::function<void()> work) override;
  void run_sync(std::function<void()> work) override;
  bool is_main_thread() const override;
};

}  // namespace talvane
