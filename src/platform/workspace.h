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
  bool ok = false;   // whether the platform reported the activation as done
};

class Workspace {
 public:
  virtual ~Workspace() = default;
  // Main thread. A platform that activates windows rather than processes remembers the front
  // window here, for a later activate() of the same pid. Pid 0 stands for a front that cannot be
  // brought back (the desktop itself): the paste then goes where the focus is.
  virtual std::optional<FrontApplication> frontmost() = 0;
  virtual std::int32_t own_pid() const = 0;
  // Main thread. Empty when no running application has that pid.
  virtual std::optional<Activation> activate(std::int32_t pid) = 0;
};

}  // namespace talvane
