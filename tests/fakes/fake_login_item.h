// A login item held in memory. Records "login query" and "login set: on" / "login set: off";
// a chosen failure leaves the state as it was.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/login/login_item.h"
#include "fakes/timeline.h"

namespace talvane::testing {

class FakeLoginItem : public LoginItem {
 public:
  explicit FakeLoginItem(Timeline& timeline) : timeline_(timeline) {}

  void set_state(bool enabled) {
    std::lock_guard lock(mutex_);
    enabled_ = enabled;
  }
  bool state() const {
    std::lock_guard lock(mutex_);
    return enabled_;
  }
  // Every later set_enabled fails with this message; none makes them succeed again.
  void set_failure(std::optional<std::string> message) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(message);
  }

  bool is_enabled() override {
    timeline_.record("login query");
    std::lock_guard lock(mutex_);
    return enabled_;
  }
  Status set_enabled(bool enabled) override {
    timeline_.record(enabled ? "login set: on" : "login set: off");
    std::lock_guard lock(mutex_);
    if (failure_)
      return Error(*failure_);
    enabled_ = enabled;
    return {};
  }

 private:
  Timeline& timeline_;
  mutable std::mutex mutex_;
  bool enabled_ = false;
  std::optional<std::string> failure_;
};

}  // namespace talvane::testing
