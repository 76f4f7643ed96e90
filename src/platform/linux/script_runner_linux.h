// Linux has no AppleScript: text delivery skips its script steps and posts key events.
#pragma once

#include "platform/script_runner.h"

namespace talvane {

class NoScriptRunner final : public ScriptRunner {
 public:
  bool available() const override { return false; }
  std::optional<ScriptFailure> run(const std::string&) override {
    return ScriptFailure{true, "AppleScript is not available on this platform"};
  }
};

}  // namespace talvane
