// AppleScript that runs nothing. Records "script: <source>"; chosen scripts fail.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fakes/timeline.h"
#include "platform/script_runner.h"

namespace talvane::testing {

class FakeScriptRunner : public ScriptRunner {
 public:
  explicit FakeScriptRunner(Timeline& timeline) : timeline_(timeline) {}

  void set_available(bool available) {
    std::lock_guard lock(mutex_);
    available_ = available;
  }
  // Every later script whose source contains `needle` fails with `failure`.
  void fail_scripts_containing(std::string needle,
                               ScriptFailure failure = {false, "Not authorized"}) {
    std::lock_guard lock(mutex_);
    failures_.emplace_back(std::move(needle), std::move(failure));
  }

  bool available() const override {
    std::lock_guard lock(mutex_);
    return available_;
  }
  std::optional<ScriptFailure> run(const std::string& source) override {
    timeline_.record("script: " + source);
    std::lock_guard lock(mutex_);
    for (const auto& [needle, failure] : failures_) {
      if (source.find(needle) != std::string::npos)
        return failure;
    }
    return std::nullopt;
  }

 private:
  Timeline& timeline_;
  mutable std::mutex mutex_;
  bool available_ = true;
  std::vector<std::pair<std::string, ScriptFailure>> failures_;
};

}  // namespace talvane::testing
