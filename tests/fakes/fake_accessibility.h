// The Accessibility permission as a list of answers. Records "ax query", "ax prompt" and
// "ax settings page".
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "fakes/timeline.h"
#include "platform/accessibility.h"

namespace talvane::testing {

class FakeAccessibility : public Accessibility {
 public:
  explicit FakeAccessibility(Timeline& timeline) : timeline_(timeline) {}

  // The answers of the next queries to api_disabled, in order; the last one repeats.
  void set_disabled_answers(std::deque<bool> answers) {
    std::lock_guard lock(mutex_);
    answers_ = std::move(answers);
  }
  void set_disabled(bool disabled) { set_disabled_answers({disabled}); }
  // A reason that no permission can change; empty (the default) leaves it to the permission.
  void set_unavailable(std::optional<std::string> reason) {
    std::lock_guard lock(mutex_);
    unavailable_ = std::move(reason);
  }

  bool api_disabled() override {
    timeline_.record("ax query");
    std::lock_guard lock(mutex_);
    const bool answer = answers_.front();
    if (answers_.size() > 1)
      answers_.pop_front();
    return answer;
  }
  std::optional<std::string> injection_unavailable() override {
    std::lock_guard lock(mutex_);
    return unavailable_;
  }
  void prompt_for_trust() override { timeline_.record("ax prompt"); }
  void open_settings_page() override { timeline_.record("ax settings page"); }

 private:
  Timeline& timeline_;
  std::mutex mutex_;
  std::deque<bool> answers_{false};
  std::optional<std::string> unavailable_;
};

}  // namespace talvane::testing
