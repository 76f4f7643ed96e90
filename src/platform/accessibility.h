// The permission that lets this process read the focused element and post key events.
#pragma once

#include <optional>
#include <string>

namespace talvane {

class Accessibility {
 public:
  virtual ~Accessibility() = default;
  // Any thread. True when the system-wide focused-element query answers "API disabled" (or the
  // system-wide element cannot be made), or when key injection cannot work at all (see below);
  // every other outcome counts as enabled.
  virtual bool api_disabled() = 0;
  // Any thread. Why synthesised keys cannot reach other applications whatever the user grants
  // (a display server that does not take them), or empty when the permission alone decides.
  virtual std::optional<std::string> injection_unavailable() = 0;
  // Main thread. Asks the system to show its trust dialog; does not wait for the answer.
  virtual void prompt_for_trust() = 0;
  // Main thread. Opens the system's Accessibility settings page; failures are ignored.
  virtual void open_settings_page() = 0;
};

}  // namespace talvane
