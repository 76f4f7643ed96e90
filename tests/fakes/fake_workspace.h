// Running applications as plain records. Records "activate <pid>".
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "fakes/timeline.h"
#include "platform/workspace.h"

namespace talvane::testing {

class FakeWorkspace : public Workspace {
 public:
  explicit FakeWorkspace(Timeline& timeline) : timeline_(timeline) {}

  void set_front(std::optional<FrontApplication> front) {
    std::lock_guard lock(mutex_);
    front_ = std::move(front);
  }
  void set_own_pid(std::int32_t pid) {
    std::lock_guard lock(mutex_);
    own_pid_ = pid;
  }
  void add_running(std::int32_t pid, std::string name, bool activates = true) {
    std::lock_guard lock(mutex_);
    running_[pid] = Activation{std::move(name), activates};
  }

  std::optional<FrontApplication> frontmost() override {
    std::lock_guard lock(mutex_);
    return front_;
  }
  std::int32_t own_pid() const override {
    std::lock_guard lock(mutex_);
    return own_pid_;
  }
  std::optional<Activation> activate(std::int32_t pid) override {
    timeline_.record("activate " + std::to_string(pid));
    std::lock_guard lock(mutex_);
    const auto found = running_.find(pid);
    if (found == running_.end())
      return std::nullopt;
    return found->second;
  }

 private:
  Timeline& timeline_;
  mutable std::mutex mutex_;
  std::optional<FrontApplication> front_;
  std::int32_t own_pid_ = 1000;
  std::map<std::int32_t, Activation> running_;
};

}  // namespace talvane::testing
