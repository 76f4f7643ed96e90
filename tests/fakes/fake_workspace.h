// Running applications as plain records. Records "activate <pid>", and "front <pid>" when the
// focus moves. The focus is scripted in asks of focus(): who has it now, and after how many asks
// an activation (or a scripted change) takes effect.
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
  // An activation that never takes effect.
  static constexpr int kNever = -1;

  explicit FakeWorkspace(Timeline& timeline) : timeline_(timeline) {}

  void set_front(std::optional<FrontApplication> front) {
    std::lock_guard lock(mutex_);
    front_ = std::move(front);
  }
  void set_own_pid(std::int32_t pid) {
    std::lock_guard lock(mutex_);
    own_pid_ = pid;
  }
  // `asks_until_front`: how many focus() asks after its activation still find it elsewhere;
  // 0 brings it to the front at once, kNever never.
  void add_running(std::int32_t pid, std::string name, bool activates = true,
                   int asks_until_front = 0) {
    std::lock_guard lock(mutex_);
    running_[pid] = Running{Activation{std::move(name), activates}, asks_until_front};
  }
  // Who has the focus now (pid 0 for nobody or unknown, own_pid() for this program); after `asks`
  // asks of focus(), `then_pid` has it.
  void set_focus(std::int32_t pid, int asks = kNever, std::int32_t then_pid = 0) {
    std::lock_guard lock(mutex_);
    focus_pid_ = pid;
    change_ = asks == kNever ? std::nullopt : std::optional<Change>(Change{asks, then_pid});
  }
  int focus_asks() const {
    std::lock_guard lock(mutex_);
    return focus_asks_;
  }
  std::int32_t focus_pid() const {
    std::lock_guard lock(mutex_);
    return focus_pid_;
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
    if (found->second.asks_until_front == 0) {
      move_focus(pid);
      change_.reset();
    } else if (found->second.asks_until_front != kNever) {
      change_ = Change{found->second.asks_until_front, pid};
    }
    return found->second.activation;
  }
  Focus focus(std::int32_t target_pid) override {
    std::lock_guard lock(mutex_);
    ++focus_asks_;
    if (change_ && change_->asks-- == 0) {
      move_focus(change_->pid);
      change_.reset();
    }
    if (focus_pid_ == 0)
      return Focus::Unknown;
    if (target_pid > 0 && focus_pid_ == target_pid)
      return Focus::Target;
    return focus_pid_ == own_pid_ ? Focus::Self : Focus::Other;
  }
  // The name given to add_running() for whoever has the focus.
  std::string focused_name() override {
    std::lock_guard lock(mutex_);
    const auto found = running_.find(focus_pid_);
    return found == running_.end() ? std::string() : found->second.activation.name;
  }

 private:
  struct Running {
    Activation activation;
    int asks_until_front;
  };
  struct Change {
    int asks;
    std::int32_t pid;
  };

  // With mutex_ held.
  void move_focus(std::int32_t pid) {
    focus_pid_ = pid;
    timeline_.record("front " + std::to_string(pid));
  }

  Timeline& timeline_;
  mutable std::mutex mutex_;
  std::optional<FrontApplication> front_;
  std::int32_t own_pid_ = 1000;
  std::map<std::int32_t, Running> running_;
  std::int32_t focus_pid_ = 0;
  std::optional<Change> change_;
  int focus_asks_ = 0;
};

}  // namespace talvane::testing
