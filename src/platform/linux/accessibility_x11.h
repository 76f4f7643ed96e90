// X11 lets every client read the focus and inject keys: there is no permission to ask for.
#pragma once

#include "platform/accessibility.h"

namespace talvane {

class X11Accessibility final : public Accessibility {
 public:
  bool api_disabled() override { return false; }
  // Never needed, since the API is never disabled; there is no dialog or page to open.
  void prompt_for_trust() override {}
  void open_settings_page() override {}
};

}  // namespace talvane
