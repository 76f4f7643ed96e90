// X11 lets every client read the focus and inject keys: there is no permission to ask for.
// Injection still cannot work inside a Wayland session (synthetic X11 keys reach XWayland
// windows only) or on an X server without the XTest extension; then the API counts as disabled
// and text is only copied.
#pragma once

#include <optional>
#include <string>

#include "platform/accessibility.h"

namespace talvane {

class X11Accessibility final : public Accessibility {
 public:
  // Looks at the session and the X server once: neither changes while the process runs.
  X11Accessibility();

  bool api_disabled() override { return unavailable_.has_value(); }
  std::optional<std::string> injection_unavailable() override { return unavailable_; }
  // There is no dialog or page that could change the answer.
  void prompt_for_trust() override {}
  void open_settings_page() override {}

 private:
  std::optional<std::string> unavailable_;
};

}  // namespace talvane
