// Whether the Accessibility API answers this process, and asking the user for it.
#pragma once

#include "platform/accessibility.h"

namespace talvane {

// Main thread. Asked anew before every paste, so a permission granted later counts from the
// next paste.
bool ax_api_disabled(Accessibility& accessibility);

// Start-up, main thread: when the API is disabled, has the system prompt the user and, if it
// is still disabled right after, opens the settings page as well. Never waits for the user.
// When no permission can enable key injection, warns once that text is only copied instead.
void ensure_accessibility(Accessibility& accessibility);

// Main thread: the Accessibility page of the system settings. Failures are ignored.
void open_accessibility_settings(Accessibility& accessibility);

}  // namespace talvane
