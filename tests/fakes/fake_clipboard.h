// A clipboard that records "clipboard: <text>" and answers with a chosen status; reading it
// gives the chosen contents.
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

  Status set_text(const std::string& text) override {
    timeline_.record("clipboard: " + text);
    std::lock_guard lock(mutex_);
    return result_;
  }

  std::optional<std::string> text() override {
    std::lock_guard lock(mutex_);
    return contents_;
  }

 private:
  Timeline& timeline_;
  std::mutex mutex_;
  Status result_;
  std::optional<std::string> contents_;
};

}  // namespace talvane::testing
