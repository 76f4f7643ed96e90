#include "platform/macos/key_monitor_appkit.h"

#include <utility>

#import <AppKit/AppKit.h>

namespace talvane {
namespace {

KeyboardEvent keyboard_event(NSEvent* event) {
  KeyboardEvent out;
  out.type = static_cast<std::uint32_t>([event type]);
  out.key_code = [event keyCode];
  out.modifier_flags = static_cast<std::uint64_t>([event modifierFlags]);
  // AppKit raises an exception when a modifier change is asked whether it repeats.
  out.is_repeat = [event type] == NSEventTypeKeyDown && [event isARepeat];
  return out;
}

class AppKitKeyMonitor final : public KeyMonitor {
 public:
  void install(std::function<void(const KeyboardEvent&)> handler) override {
    auto shared = std::make_shared<std::function<void(const KeyboardEvent&)>>(std::move(handler));
    const NSEventMask mask = NSEventMaskKeyDown | NSEventMaskFlagsChanged;
    global_ = [NSEvent addGlobalMonitorForEventsMatchingMask:mask
                                                     handler:^(NSEvent* event) {
                                                       (*shared)(keyboard_event(event));
                                                     }];
    // Returning the event unchanged lets it reach its window as usual.
    local_ = [NSEvent addLocalMonitorForEventsMatchingMask:mask
                                                   handler:^NSEvent*(NSEvent* event) {
                                                     (*shared)(keyboard_event(event));
                                                     return event;
                                                   }];
  }

 private:
  // The monitors stay installed as long as these references live: for the process's life.
  id global_ = nil;
  id local_ = nil;
};

}  // namespace

std::unique_ptr<KeyMonitor> make_appkit_key_monitor() {
  return std::make_unique<AppKitKeyMonitor>();
}

}  // namespace talvane
