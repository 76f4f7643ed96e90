// GNUstep's AppKit, with what this program uses of Apple's AppKit that GNUstep lacks or names
// differently, declared as Apple documents it. On a Mac, AppKit brings Core Graphics along.
#pragma once

#include_next <AppKit/AppKit.h>
#include <CoreGraphics/CoreGraphics.h>
#import <Foundation/Foundation.h>

@class CALayer;

// The event type and mask names of macOS 10.12.
static const NSEventType NSEventTypeKeyDown = 10;
static const NSEventType NSEventTypeFlagsChanged = 12;
static const NSEventType NSEventTypeApplicationDefined = 15;
static const NSEventMask NSEventMaskKeyDown = 1ULL << 10;
static const NSEventMask NSEventMaskFlagsChanged = 1ULL << 12;

@interface NSEvent (AppleAppKit)
+ (id)addGlobalMonitorForEventsMatchingMask:(NSEventMask)mask
                                    handler:(void (^)(NSEvent* event))block;
+ (id)addLocalMonitorForEventsMatchingMask:(NSEventMask)mask
                                   handler:(NSEvent* (^)(NSEvent* event))block;
+ (void)removeMonitor:(id)eventMonitor;
@end

@interface NSApplication (AppleAppKit)
- (BOOL)setActivationPolicy:(NSApplicationActivationPolicy)activationPolicy;
- (NSApplicationActivationPolicy)activationPolicy;
- (void)yieldActivationToApplication:(NSRunningApplication*)application;
- (void)activate;
@end

@interface NSRunningApplication (AppleAppKit)
- (BOOL)activateFromApplication:(NSRunningApplication*)application
                        options:(NSApplicationActivationOptions)options;
@end

@interface NSPasteboard (AppleAppKit)
- (NSInteger)clearContents;
@end

@interface NSControl (AppleAppKit)
- (BOOL)usesSingleLineMode;
- (void)setUsesSingleLineMode:(BOOL)usesSingleLineMode;
@end

@interface NSTextField (AppleAppKit)
+ (instancetype)labelWithString:(NSString*)stringValue;
- (NSString*)placeholderString;
- (void)setPlaceholderString:(NSString*)placeholderString;
@end

// The button style and type names of macOS 10.12 and 10.14.
static const NSBezelStyle NSBezelStyleRounded = (NSBezelStyle)1;
static const NSButtonType NSButtonTypeSwitch = (NSButtonType)3;

@interface NSStatusItem (AppleAppKit)
- (NSStatusBarButton*)button;
@end

@interface NSImage (AppleAppKit)
+ (instancetype)imageWithSystemSymbolName:(NSString*)name
                 accessibilityDescription:(NSString*)description;
- (BOOL)isTemplate;
- (void)setTemplate:(BOOL)isTemplate;
@end

@interface NSMenu (AppleAppKit)
- (void)removeAllItems;
@end

@interface NSView (AppleAppKit)
- (BOOL)wantsLayer;
- (void)setWantsLayer:(BOOL)wantsLayer;
- (CALayer*)layer;
- (void)setLayer:(CALayer*)layer;
- (NSAppearance*)appearance;
- (void)setAppearance:(NSAppearance*)appearance;
@end

static const NSVisualEffectMaterial NSVisualEffectMaterialHUDWindow = 13;
