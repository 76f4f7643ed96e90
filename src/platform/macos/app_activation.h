// Bringing this application forward. Objective-C++ only.
#pragma once

#import <AppKit/AppKit.h>

namespace talvane {

// macOS 14 ignores activateIgnoringOtherApps: more and more; `activate` is its replacement
// there. Either may still be declined while another application is in use (cooperative
// activation), so a window to be seen is also ordered front on its own.
inline void activate_this_app() {
  NSApplication* app = [NSApplication sharedApplication];
  if (@available(macOS 14.0, *)) {
    [app activate];
  } else {
    [app activateIgnoringOtherApps:YES];
  }
}

}  // namespace talvane
