// The Core Graphics geometry, paths and keyboard events this program uses, as Apple documents
// them. AppKit's NSRect, NSPoint and NSSize are Core Graphics' own types on a Mac.
#pragma once

#include <sys/types.h>

#include <CoreFoundation/CoreFoundation.h>
#include <Foundation/NSGeometry.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef NSRect CGRect;
typedef NSPoint CGPoint;
typedef NSSize CGSize;

struct CGAffineTransform {
  CGFloat a, b, c, d;
  CGFloat tx, ty;
};
typedef struct CGAffineTransform CGAffineTransform;

typedef struct CGColor* CGColorRef;
typedef const struct CGPath* CGPathRef;

CGPathRef CGPathCreateWithRoundedRect(CGRect rect, CGFloat cornerWidth, CGFloat cornerHeight,
                                      const CGAffineTransform* transform);
void CGPathRelease(CGPathRef path);

typedef struct __CGEvent* CGEventRef;
typedef struct __CGEventSource* CGEventSourceRef;
typedef UInt16 CGKeyCode;
typedef uint64_t CGEventFlags;

typedef int32_t CGEventSourceStateID;
enum {
  kCGEventSourceStatePrivate = -1,
  kCGEventSourceStateCombinedSessionState = 0,
  kCGEventSourceStateHIDSystemState = 1,
};

typedef uint32_t CGEventTapLocation;
enum {
  kCGHIDEventTap = 0,
  kCGSessionEventTap = 1,
  kCGAnnotatedSessionEventTap = 2,
};

enum {
  kCGEventFlagMaskShift = 0x00020000,
  kCGEventFlagMaskControl = 0x00040000,
  kCGEventFlagMaskAlternate = 0x00080000,
  kCGEventFlagMaskCommand = 0x00100000,
  kCGEventFlagMaskSecondaryFn = 0x00800000,
};

CGEventSourceRef CGEventSourceCreate(CGEventSourceStateID stateID);
void CGEventSourceSetLocalEventsSuppressionInterval(CGEventSourceRef source,
                                                    CFTimeInterval seconds);
CGEventRef CGEventCreateKeyboardEvent(CGEventSourceRef source, CGKeyCode virtualKey, bool keyDown);
void CGEventSetFlags(CGEventRef event, CGEventFlags flags);
CGEventFlags CGEventGetFlags(CGEventRef event);
void CGEventPost(CGEventTapLocation tap, CGEventRef event);
void CGEventPostToPid(pid_t pid, CGEventRef event);

#ifdef __cplusplus
}
#endif
