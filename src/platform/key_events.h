// Synthesised keyboard events. Key codes and flags are the macOS virtual key codes and
// modifier-flag bits; each platform maps them onto its own.
#pragma once

#include <cstdint>
#include <memory>

namespace talvane {

struct SyntheticKey {
  std::uint16_t key_code = 0;
  bool down = false;
  std::uint64_t flags = 0;
};

class PostableKeyEvent {
 public:
  virtual ~PostableKeyEvent() = default;
  // The system-wide event tap: the event goes wherever the keyboard's events go. False when
  // the system refused it, so the caller never reports a paste that did not happen. This is
  // the one route: a copy posted to the target process as well would reach that same
  // application, in front by then, a second time.
  virtual bool post_to_system() = 0;
};

class KeyEventSource {
 public:
  virtual ~KeyEventSource() = default;
  // Main thread (macOS reads the keyboard layout to make one, and allows that there only);
  // the event may be posted and released on any thread. Null when the platform could not
  // make the event, for example when no key of the current keyboard layout types it (the
  // caller skips it).
  virtual std::unique_ptr<PostableKeyEvent> make_event(const SyntheticKey& key) = 0;
};

class KeyEvents {
 public:
  virtual ~KeyEvents() = default;
  // Main thread. Null when no event source can be made. Released when the pointer goes, on
  // any thread.
  virtual std::unique_ptr<KeyEventSource> create_source() = 0;
  // Main thread. The key code of the paste chord's key: the one that types "v" in the
  // current keyboard layout (core/shell/paste_key_code.h).
  virtual std::uint16_t paste_key_code() = 0;
};

}  // namespace talvane
