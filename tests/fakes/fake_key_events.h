// Synthesised key events that post nothing. Records "key source", "key source released", per
// event asked for "make key <code> <down|up>" and, per posting, "key <code> <down|up>
// flags=<hex> to system" (also when the system is made to refuse it). The layout's paste key is 9
// unless a test sets another.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>

#include "fakes/timeline.h"
#include "platform/key_events.h"

namespace talvane::testing {

class FakeKeyEvents : public KeyEvents {
 public:
  explicit FakeKeyEvents(Timeline& timeline) : timeline_(timeline) {}

  void fail_source(bool fail) {
    std::lock_guard lock(mutex_);
    fail_source_ = fail;
  }
  // The `index`-th event asked for (from 0, over all sources) cannot be made.
  void fail_event(std::size_t index) {
    std::lock_guard lock(mutex_);
    failing_events_.insert(index);
  }
  // The `index`-th event asked for is made, but the system refuses it when it is posted.
  void refuse_event(std::size_t index) {
    std::lock_guard lock(mutex_);
    refused_events_.insert(index);
  }

  void set_paste_key_code(std::uint16_t code) { paste_key_code_ = code; }

  std::unique_ptr<KeyEventSource> create_source() override;
  std::uint16_t paste_key_code() override { return paste_key_code_.load(); }

 private:
  class Source;
  enum class Outcome { Fails, Refused, Posted };
  Outcome next_event();

  Timeline& timeline_;
  std::mutex mutex_;
  bool fail_source_ = false;
  std::set<std::size_t> failing_events_;
  std::set<std::size_t> refused_events_;
  std::size_t events_asked_ = 0;
  std::atomic<std::uint16_t> paste_key_code_{9};
};

}  // namespace talvane::testing
