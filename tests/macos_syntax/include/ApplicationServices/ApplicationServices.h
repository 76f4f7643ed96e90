// Application Services as this program uses it: Core Graphics, and the Accessibility API's
// trust check and system-wide element, as Apple documents them.
#pragma once

#include <CoreFoundation/CoreFoundation.h>
#include <CoreGraphics/CoreGraphics.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef const struct __AXUIElement* AXUIElementRef;

typedef int32_t AXError;
enum {
  kAXErrorSuccess = 0,
  kAXErrorFailure = -25200,
  kAXErrorAttributeUnsupported = -25205,
  kAXErrorNoValue = -25212,
  kAXErrorAPIDisabled = -25211,
  kAXErrorCannotComplete = -25204,
};

// Apple defines these as constant strings; their values are "AXFocusedUIElement" and
// "AXTrustedCheckOptionPrompt".
extern const CFStringRef kAXFocusedUIElementAttribute;
extern const CFStringRef kAXTrustedCheckOptionPrompt;

AXUIElementRef AXUIElementCreateSystemWide(void);
AXError AXUIElementCopyAttributeValue(AXUIElementRef element, CFStringRef attribute,
                                      CFTypeRef* value);
Boolean AXIsProcessTrustedWithOptions(CFDictionaryRef options);
Boolean AXIsProcessTrusted(void);

#ifdef __cplusplus
}
#endif
