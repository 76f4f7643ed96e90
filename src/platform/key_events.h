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
  virtual void post_to_process(std::int32_t pid) = 0;
  // The system-wide event tap: the event goes wherever the keyboard's events go. False when
  // the system refused it, so the caller never reports a paste that did not happen.
  virtual bool post_to_system() = 0;
};

class KeyEventSource {
 public:
  virtual ~KeyEventSource() = default;
  // Null when the platform could not make the event, for example when no key of the current
  // keyboard layout types it (the caller skips it).
  virtual std::unique_ptr<PostableKeyEvent> make_event(const SyntheticKey& key) = 0;
};

class KeyEvents {
 public:
  virtual ~KeyEvents() = default;
  // Null when no event source can be made. Released when the pointer goes.
  virtual std::unique_ptr<KeyEventSource> create_source() = 0;
};

}  // namespace talvane
