#include "fakes/fake_key_events.h"

#include <fmt/format.h>

namespace talvane::testing {
namespace {

class Event : public PostableKeyEvent {
 public:
  Event(Timeline& timeline, const SyntheticKey& key)
      : timeline_(timeline),
        text_(fmt::format("key {} {} flags={:#x}", key.key_code, key.down ? "down" : "up",
                          key.flags)) {}

  void post_to_process(std::int32_t pid) override {
    timeline_.record(fmt::format("{} to pid {}", text_, pid));
  }
  void post_to_system() override { timeline_.record(text_ + " to system"); }

 private:
  Timeline& timeline_;
  std::string text_;
};

}  // namespace

class FakeKeyEvents::Source : public KeyEventSource {
 public:
  explicit Source(FakeKeyEvents& owner) : owner_(owner) { owner_.timeline_.record("key source"); }
  ~Source() override { owner_.timeline_.record("key source released"); }

  std::unique_ptr<PostableKeyEvent> make_event(const SyntheticKey& key) override {
    if (owner_.next_event_fails())
      return nullptr;
    return std::make_unique<Event>(owner_.timeline_, key);
  }

 private:
  FakeKeyEvents& owner_;
};

std::unique_ptr<KeyEventSource> FakeKeyEvents::create_source() {
  {
    std::lock_guard lock(mutex_);
    if (fail_source_)
      return nullptr;
  }
  return std::make_unique<Source>(*this);
}

bool FakeKeyEvents::next_event_fails() {
  std::lock_guard lock(mutex_);
  return failing_events_.contains(events_asked_++);
}

}  // namespace talvane::testing
