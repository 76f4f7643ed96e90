// A clipboard that records "clipboard: <text>" and answers with a chosen status.
#pragma once

#include <mutex>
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

  Status set_text(const std::string& text) override {
    timeline_.record("clipboard: " + text);
    std::lock_guard lock(mutex_);
    return result_;
  }

 private:
  Timeline& timeline_;
  std::mutex mutex_;
  Status result_;
};

}  // namespace talvane::testing
