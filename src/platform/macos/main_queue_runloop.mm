#include "platform/macos/main_queue_runloop.h"

#include <deque>
#include <exception>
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

// Posted work in the order it was posted. Main thread only.
std::deque<std::function<void()>>& posted_work() {
  static std::deque<std::function<void()>> work;
  return work;
}

void run_next_posted() {
  auto& queue = posted_work();
  if (queue.empty())
    return;
  std::function<void()> work = std::move(queue.front());
  queue.pop_front();
  @autoreleasepool {
    work();
  }
}

}  // namespace

// Posted work runs from a one-shot timer, not inside the block that brings it to the main
// thread: Core Foundation takes every pending block before it runs the first, so work that
// shows a modal dialog inside a block would hold back every block queued beside it (another
// thread's run_sync among them) until the dialog closed. The dialog's own loop performs
// blocks and fires timers, so both go on while it is open.
void RunLoopMainQueue::post(std::function<void()> work) {
  auto shared = std::make_shared<std::function<void()>>(std::move(work));
  perform_on_main(^{
    posted_work().push_back(std::move(*shared));
    CFRunLoopTimerRef timer = CFRunLoopTimerCreateWithHandler(
        kCFAllocatorDefault, CFAbsoluteTimeGetCurrent(), 0, 0, 0, ^(CFRunLoopTimerRef) {
          run_next_posted();
        });
    CFRunLoopAddTimer(CFRunLoopGetMain(), timer, kCFRunLoopCommonModes);
    CFRelease(timer);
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
    // Whatever the work throws goes back to the waiting thread, which would otherwise wait
    // for ever.
    try {
      @autoreleasepool {
        (*pending)();
      }
      finished->set_value();
    } catch (...) {
      finished->set_exception(std::current_exception());
    }
  });
  done.get_future().get();
}

bool RunLoopMainQueue::is_main_thread() const {
  return [NSThread isMainThread];
}

}  // namespace talvane
