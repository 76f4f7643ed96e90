#include "platform/macos/main_queue_runloop.h"

#include <future>
#include <memory>
#include <utility>

#include <CoreFoundation/CoreFoundation.h>
#import <Foundation/Foundation.h>

namespace talvane {
namespace {

// Common modes: the default one and those of modal panels and event tracking. The wake-up
// makes a loop asleep in any of them look at its blocks at once.
void perform_on_main(void (^block)(void)) {
  CFRunLoopRef main = CFRunLoopGetMain();
  CFRunLoopPerformBlock(main, kCFRunLoopCommonModes, block);
  CFRunLoopWakeUp(main);
}

}  // namespace

void RunLoopMainQueue::post(std::function<void()> work) {
  auto shared = std::make_shared<std::function<void()>>(std::move(work));
  perform_on_main(^{
    @autoreleasepool {
      (*shared)();
    }
  });
}

void RunLoopMainQueue::run_sync(std::function<void()> work) {
  // Waiting on the main thread for the main thread would never end.
  if (is_main_thread()) {
    work();
    return;
  }
  std::promise<void> done;
  std::function<void()>* pending = &work;
  std::promise<void>* finished = &done;
  perform_on_main(^{
    @autoreleasepool {
      (*pending)();
    }
    finished->set_value();
  });
  done.get_future().wait();
}

bool RunLoopMainQueue::is_main_thread() const {
  return [NSThread isMainThread];
}

}  // namespace talvane
