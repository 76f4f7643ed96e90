#include <memory>
#include <optional>
#include <vector>

#include <ApplicationServices/ApplicationServices.h>
#include <Carbon/Carbon.h>
#import <Foundation/Foundation.h>

#include "core/shell/paste_key_code.h"
#include "platform/macos/desktop_services.h"
#include "platform/macos/ns_text.h"

namespace talvane {
namespace {

// The virtual key codes of the keyboard's character keys lie below this.
constexpr UInt16 kKeyCodeCount = 128;

// What each key of the input source's layout types with Command held, so that a layout that
// switches to QWERTY under Command ("Dvorak - QWERTY ⌘") gives the key Command-V really is.
// None when the source has no Unicode layout (some input methods).
std::optional<LayoutTable> layout_table(TISInputSourceRef source) {
  if (source == nullptr)
    return std::nullopt;
  const auto data =
      static_cast<CFDataRef>(TISGetInputSourceProperty(source, kTISPropertyUnicodeKeyLayoutData));
  if (data == nullptr)
    return std::nullopt;
  const auto* layout = reinterpret_cast<const UCKeyboardLayout*>(CFDataGetBytePtr(data));
  LayoutTable table;
  for (UInt16 code = 0; code < kKeyCodeCount; ++code) {
    UInt32 dead_keys = 0;
    UniChar typed[4];
    UniCharCount length = 0;
    if (UCKeyTranslate(layout, code, kUCKeyActionDown, (cmdKey >> 8) & 0xFF, LMGetKbdType(),
                       kUCKeyTranslateNoDeadKeysMask, &dead_keys, 4, &length, typed) != noErr ||
        length == 0)
      continue;
    table.push_back({code, utf8([NSString stringWithCharacters:typed length:length])});
  }
  return table;
}

// The current layout, then the ASCII-capable one the system falls back to for shortcuts.
std::vector<LayoutTable> current_layouts() {
  std::vector<LayoutTable> layouts;
  for (TISInputSourceRef source : {TISCopyCurrentKeyboardLayoutInputSource(),
                                   TISCopyCurrentASCIICapableKeyboardLayoutInputSource()}) {
    if (auto table = layout_table(source))
      layouts.push_back(std::move(*table));
    if (source != nullptr)
      CFRelease(source);
  }
  return layouts;
}

class CgKeyEvent final : public PostableKeyEvent {
 public:
  explicit CgKeyEvent(CGEventRef event) : event_(event) {}
  ~CgKeyEvent() override { CFRelease(event_); }
  CgKeyEvent(const CgKeyEvent&) = delete;
  CgKeyEvent& operator=(const CgKeyEvent&) = delete;

  // Core Graphics reports nothing back from a post; a made event is taken as posted. Only the
  // HID tap: there the event enters the window server as the keyboard's do and goes to the
  // application with the key focus. CGEventPostToPid would hand a second copy straight to
  // the target's event stream, and the target is in front when the keys are sent.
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

  // Text Input Sources must be asked on the main thread, which is where this runs.
  std::uint16_t paste_key_code() override {
    const std::vector<LayoutTable> layouts = current_layouts();
    return talvane::paste_key_code(layouts);
  }
};

}  // namespace

std::unique_ptr<KeyEvents> make_cgevent_key_events() {
  return std::make_unique<CgKeyEvents>();
}

}  // namespace talvane
