#include "platform/macos/main_queue_gcd.h"

#include <utility>

#import <Foundation/Foundation.h>
#include <dispatch/dispatch.h>

namespace talvane {
namespace {

// The function-pointer forms carry the work without copying it into a block.
void run_and_delete(void* context) {
  auto* work = static_cast<std::function<void()>*>(context);
  (*work)();
  delete work;
}

void run_in_place(void* context) {
  (*static_cast<std::function<void()>*>(context))();
}

}  // namespace

void GcdMainQueue::post(std::function<void()> work) {
  dispatch_async_f(dispatch_get_main_queue(), new std::function<void()>(std::move(work)),
                   &run_and_delete);
}

void GcdMainQueue::run_sync(std::function<void()> work) {
  // A synchronous dispatch from the main thread onto its own queue would never return.
  if (is_main_thread()) {
    work();
    return;
  }
  dispatch_sync_f(dispatch_get_main_queue(), &work, &run_in_place);
}

bool GcdMainQueue::is_main_thread() const {
  return [NSThread isMainThread];
}

}  // namespace talvane
