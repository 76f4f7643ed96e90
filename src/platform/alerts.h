// Modal alerts with a message, an informative text and buttons: the update check's dialogs.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace talvane {

struct AlertSpec {
  std::string message;               // the alert's message text
  std::string informative;           // the informative text beneath it
  std::vector<std::string> buttons;  // in order; the first is the default
};

class Alerts {
 public:
  virtual ~Alerts() = default;
  // Main thread. Shows the alert modally and returns the index in `buttons` of the one chosen
  // (0 for the first, NSAlert's 1000).
  virtual std::size_t run_modal(const AlertSpec& alert) = 0;
};

}  // namespace talvane
