// System-wide keyboard events, as the hold-to-talk decision reads them.
#pragma once

#include <cstdint>
#include <functional>

namespace talvane {

// Event types, as macOS numbers them.
inline constexpr std::uint32_t kEventKeyDown = 10;
inline constexpr std::uint32_t kEventFlagsChanged = 12;

struct KeyboardEvent {
  std::uint32_t type = 0;            // kEventKeyDown or kEventFlagsChanged
  std::uint16_t key_code = 0;        // macOS virtual key code; 54–63 are the modifier keys
  std::uint64_t modifier_flags = 0;  // device bits (low 16) and family flags, as macOS sets them
  bool is_repeat = false;
};

class KeyMonitor {
 public:
  virtual ~KeyMonitor() = default;
  // Main thread. Delivers every key-down and modifier change, whichever application has the
  // focus, to `handler` on the main thread, once each, never swallowing the event. Never removed.
  virtual void install(std::function<void(const KeyboardEvent&)> handler) = 0;
};

}  // namespace talvane
