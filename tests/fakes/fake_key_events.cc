#include "fakes/fake_key_events.h"

#include <fmt/format.h>

namespace talvane::testing {
namespace {

class Event : public PostableKeyEvent {
 public:
  Event(Timeline& timeline, const SyntheticKey& key, bool refused)
      : timeline_(timeline),
        text_(fmt::format("key {} {} flags={:#x}", key.key_code, key.down ? "down" : "up",
                          key.flags)),
        refused_(refused) {}

  bool post_to_system() override {
    timeline_.record(text_ + " to system");
    return !refused_;
  }

 private:
  Timeline& timeline_;
  std::string text_;
  bool refused_;
};

}  // namespace

class FakeKeyEvents::Source : public KeyEventSource {
 public:
  explicit Source(FakeKeyEvents& owner) : owner_(owner) { owner_.timeline_.record("key source"); }
  ~Source() override { owner_.timeline_.record("key source released"); }

  std::unique_ptr<PostableKeyEvent> make_event(const SyntheticKey& key) override {
    owner_.timeline_.record(fmt::format("make key {} {}", key.key_code, key.down ? "down" : "up"));
    const Outcome outcome = owner_.next_event();
    if (outcome == Outcome::Fails)
      return nullptr;
    return std::make_unique<Event>(owner_.timeline_, key, outcome == Outcome::Refused);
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

FakeKeyEvents::Outcome FakeKeyEvents::next_event() {
  std::lock_guard lock(mutex_);
  const std::size_t index = events_asked_++;
  if (failing_events_.contains(index))
    return Outcome::Fails;
  return refused_events_.contains(index) ? Outcome::Refused : Outcome::Posted;
}

}  // namespace talvane::testing
