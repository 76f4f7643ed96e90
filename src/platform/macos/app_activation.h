// Bringing this application forward. Objective-C++ only.
#pragma once

#import <AppKit/AppKit.h>

namespace talvane {

// On macOS 14 `activate` is only a request, and cooperative activation declines it for an
// accessory application that is not active, which is what this is when a hotkey press in
// another application opens one of its windows: the window would come forward without the
// keyboard focus. The older call is still honoured there, so it follows when `activate` has
// not made the application active. A window to be seen is also ordered front on its own.
inline void activate_this_app() {
  NSApplication* app = [NSApplication sharedApplication];
  if (@available(macOS 14.0, *)) {
    [app activate];
    if ([app isActive])
      return;
  }
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
  [app activateIgnoringOtherApps:YES];
#pragma clang diagnostic pop
}

}  // namespace talvane
