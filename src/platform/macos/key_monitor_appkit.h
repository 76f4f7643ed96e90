// System-wide keys on macOS: AppKit's global event monitor for the events that go to other
// applications (it needs the Accessibility permission) and a local one for this application's
// own windows and menus.
#pragma once

#include <functional>
#include <memory>

#include "platform/key_monitor.h"

namespace talvane {

std::unique_ptr<KeyMonitor> make_appkit_key_monitor();

}  // namespace talvane
