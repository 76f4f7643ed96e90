#include <optional>
#include <string>

#import <AppKit/AppKit.h>
#include <ApplicationServices/ApplicationServices.h>

#include "platform/macos/desktop_services.h"

namespace talvane {
namespace {

// The Accessibility page of System Settings (and of System Preferences before it).
NSString* const kAccessibilitySettingsUrl =
    @"x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension?Privacy_Accessibility";

class AxAccessibility final : public Accessibility {
 public:
  bool api_disabled() override {
    AXUIElementRef system_wide = AXUIElementCreateSystemWide();
    if (system_wide == nullptr)
      return true;
    CFTypeRef focused = nullptr;
    const AXError error =
        AXUIElementCopyAttributeValue(system_wide, kAXFocusedUIElementAttribute, &focused);
    if (focused != nullptr)
      CFRelease(focused);
    CFRelease(system_wide);
    // Only this answer means the permission is missing; nothing in focus is no failure.
    return error == kAXErrorAPIDisabled;
  }

  // On macOS the permission alone decides.
  std::optional<std::string> injection_unavailable() override { return std::nullopt; }

  // Start-up asks before the event loop runs, outside its autorelease pools.
  void prompt_for_trust() override {
    @autoreleasepool {
      NSDictionary* options =
          @{(__bridge NSString*)kAXTrustedCheckOptionPrompt : (__bridge id)kCFBooleanTrue};
      (void)AXIsProcessTrustedWithOptions((__bridge CFDictionaryRef)options);
    }
  }

  void open_settings_page() override {
    @autoreleasepool {
      NSURL* url = [NSURL URLWithString:kAccessibilitySettingsUrl];
      if (url != nil)
        (void)[[NSWorkspace sharedWorkspace] openURL:url];
    }
  }
};

}  // namespace

std::unique_ptr<Accessibility> make_ax_accessibility() {
  return std::make_unique<AxAccessibility>();
}

}  // namespace talvane
