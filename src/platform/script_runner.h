// AppleScript, where the platform has it.
#pragma once

#include <optional>
#include <string>

namespace talvane {

struct ScriptFailure {
  bool could_not_create = false;  // the script object could not even be made
  std::string message;            // the error message, brief message or the error's description
};

class ScriptRunner {
 public:
  virtual ~ScriptRunner() = default;
  // False on platforms without AppleScript: delivery then skips its script steps.
  virtual bool available() const = 0;
  // Main thread. Compiles and runs `source`; empty on success.
  virtual std::optional<ScriptFailure> run(const std::string& source) = 0;
};

}  // namespace talvane
