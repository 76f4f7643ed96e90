#include <memory>

#include <ApplicationServices/ApplicationServices.h>

#include "platform/macos/desktop_services.h"

namespace talvane {
namespace {

class CgKeyEvent final : public PostableKeyEvent {
 public:
  explicit CgKeyEvent(CGEventRef event) : event_(event) {}
  ~CgKeyEvent() override { CFRelease(event_); }
  CgKeyEvent(const CgKeyEvent&) = delete;
  CgKeyEvent& operator=(const CgKeyEvent&) = delete;

  void post_to_process(std::int32_t pid) override { CGEventPostToPid(pid, event_); }

  // Core Graphics reports nothing back from a post; a made event is taken as posted.
  bool post_to_system() override {
    CGEventPost(kCGHIDEventTap, event_);
    return true;
  }

 private:
  CGEventRef event_;
};

class CgKeyEventSource final : public KeyEventSource {
 public:
  explicit CgKeyEventSource(CGEventSourceRef source) : source_(source) {}
  ~CgKeyEventSource() override { CFRelease(source_); }
  CgKeyEventSource(const CgKeyEventSource&) = delete;
  CgKeyEventSource& operator=(const CgKeyEventSource&) = delete;

  std::unique_ptr<PostableKeyEvent> make_event(const SyntheticKey& key) override {
    CGEventRef event =
        CGEventCreateKeyboardEvent(source_, static_cast<CGKeyCode>(key.key_code), key.down);
    if (event == nullptr)
      return nullptr;
    CGEventSetFlags(event, static_cast<CGEventFlags>(key.flags));
    return std::make_unique<CgKeyEvent>(event);
  }

 private:
  CGEventSourceRef source_;
};

class CgKeyEvents final : public KeyEvents {
 public:
  std::unique_ptr<KeyEventSource> create_source() override {
    CGEventSourceRef source = CGEventSourceCreate(kCGEventSourceStateHIDSystemState);
    if (source == nullptr)
      return nullptr;
    // Keys the user holds (the hotkey's modifier) must not hold back the synthesised ones.
    CGEventSourceSetLocalEventsSuppressionInterval(source, 0.0);
    return std::make_unique<CgKeyEventSource>(source);
  }
};

}  // namespace

std::unique_ptr<KeyEvents> make_cgevent_key_events() {
  return std::make_unique<CgKeyEvents>();
}

}  // namespace talvane
