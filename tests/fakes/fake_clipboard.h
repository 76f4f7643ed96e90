// A clipboard that records "clipboard: <text>" and answers with a chosen status; reading it
// gives the chosen contents. It holds the text set after a chosen number of asks, and records
// "clipboard held" at each ask that finds it held.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "fakes/timeline.h"
#include "platform/clipboard.h"

namespace talvane::testing {

class FakeClipboard : public Clipboard {
 public:
  explicit FakeClipboard(Timeline& timeline) : timeline_(timeline) {}

  void set_result(Status result) {
    std::lock_guard lock(mutex_);
    result_ = std::move(result);
  }

  // What text() answers; none: the clipboard holds no text.
  void set_contents(std::optional<std::string> contents) {
    std::lock_guard lock(mutex_);
    contents_ = std::move(contents);
  }

  // How many holds_last_text() asks after a successful set_text still answer false; kNever:
  // the text is never held (another application keeps the clipboard).
  static constexpr int kNever = -1;
  void set_asks_until_held(int asks) {
    std::lock_guard lock(mutex_);
    asks_until_held_ = asks;
  }
  int held_asks() const {
    std::lock_guard lock(mutex_);
    return held_asks_;
  }

  Status set_text(const std::string& text) override {
    timeline_.record("clipboard: " + text);
    std::lock_guard lock(mutex_);
    held_after_ = result_.ok() ? asks_until_held_ : kNever;
    return result_;
  }

  bool holds_last_text() override {
    std::lock_guard lock(mutex_);
    ++held_asks_;
    if (held_after_ == kNever)
      return false;
    if (held_after_ == 0) {
      timeline_.record("clipboard held");
      return true;
    }
    --held_after_;
    return false;
  }

  std::optional<std::string> text() override {
    std::lock_guard lock(mutex_);
    return contents_;
  }

 private:
  Timeline& timeline_;
  mutable std::mutex mutex_;
  Status result_;
  int asks_until_held_ = 0;
  int held_after_ = kNever;  // what the last set_text left to count down
  int held_asks_ = 0;
  std::optional<std::string> contents_;
};

}  // namespace talvane::testing
