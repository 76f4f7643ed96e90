// GNUstep's Foundation, with what this program uses of Apple's Foundation that GNUstep lacks,
// declared as Apple documents it.
#pragma once

#include_next <Foundation/Foundation.h>

@class NSAppleEventDescriptor;

extern NSString* const NSAppleScriptErrorMessage;
extern NSString* const NSAppleScriptErrorBriefMessage;
extern NSString* const NSAppleScriptErrorNumber;

@interface NSAppleScript (AppleFoundation)
- (instancetype)initWithSource:(NSString*)source;
- (NSAppleEventDescriptor*)executeAndReturnError:(NSDictionary<NSString*, id>**)errorInfo;
@end
