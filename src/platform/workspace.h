// The running applications: which is in front, and bringing one back to the front.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace talvane {

struct FrontApplication {
  std::int32_t pid = 0;
  std::string name;  // localised name; empty when it has none
};

struct Activation {
  std::string name;  // the application's name, empty when it has none
  bool ok = false;   // whether the platform took the request (not that it has taken effect)
};

// Who has the keyboard focus now, seen from a remembered target.
enum class Focus {
  Target,   // the target is in front (on X11: the very window remembered with its pid)
  Self,     // this program is in front: its overlay or one of its windows
  Other,    // another application, known by its pid
  Unknown,  // nothing is in front, or what is cannot be told apart from the target
};

class Workspace {
 public:
  virtual ~Workspace() = default;
  // Main thread. A platform that activates windows rather than processes remembers the front
  // window here, for a later activate() or focus() of the same pid. Pid 0 stands for a front that
  // cannot be brought back (the desktop itself): the paste then goes where the focus is.
  virtual std::optional<FrontApplication> frontmost() = 0;
  virtual std::int32_t own_pid() const = 0;
  // Main thread. Asks for the application with that pid to come to the front and returns without
  // waiting for it: delivery watches focus() for as long as it is willing to wait. Empty when no
  // running application has that pid.
  virtual std::optional<Activation> activate(std::int32_t pid) = 0;
  // Main thread. Where the focus is now compared with `target_pid` (0: no target, so never
  // Target). Asked every few milliseconds while delivery waits for the focus to settle, so it
  // only looks: no activation, no waiting.
  virtual Focus focus(std::int32_t target_pid) = 0;
  // Main thread. The name of the application in front now, for log lines; empty when it has
  // none or nothing is in front. Only looks, like focus().
  virtual std::string focused_name() = 0;
};

}  // namespace talvane
