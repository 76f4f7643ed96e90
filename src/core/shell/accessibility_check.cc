#include "core/shell/accessibility_check.h"

#include "core/log/log.h"

namespace talvane {

bool ax_api_disabled(Accessibility& accessibility) {
  return accessibility.api_disabled();
}

void ensure_accessibility(Accessibility& accessibility) {
  const auto log = logger(kLogPerms);
  if (!ax_api_disabled(accessibility)) {
    log->info("Accessibility API reachable");
    return;
  }
  // No dialog or settings page can fix this one: say once what the user has to do instead.
  if (const auto reason = accessibility.injection_unavailable()) {
    log->warn(
        "cannot paste into other applications: {}; dictated text is copied to the clipboard "
        "and must be pasted by hand",
        *reason);
    return;
  }
  log->warn("Accessibility API disabled; prompting");
  accessibility.prompt_for_trust();
  // The dialog does not block; if the answer is not already there, show the page as well.
  if (!ax_api_disabled(accessibility))
    return;
  log->warn("Accessibility still disabled; opening System Settings");
  open_accessibility_settings(accessibility);
}

void open_accessibility_settings(Accessibility& accessibility) {
  accessibility.open_settings_page();
}

}  // namespace talvane
