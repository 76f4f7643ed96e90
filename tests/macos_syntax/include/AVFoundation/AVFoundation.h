// What this program uses of AVFoundation: the capture device's authorization status and the
// request for access to the microphone, as Apple documents them.
#pragma once

#import <Foundation/Foundation.h>

typedef NSString* AVMediaType;
// Apple defines this as a constant string; its value is "soun".
extern AVMediaType const AVMediaTypeAudio;

typedef NSInteger AVAuthorizationStatus;
enum {
  AVAuthorizationStatusNotDetermined = 0,
  AVAuthorizationStatusRestricted = 1,
  AVAuthorizationStatusDenied = 2,
  AVAuthorizationStatusAuthorized = 3,
};

@interface AVCaptureDevice : NSObject
+ (AVAuthorizationStatus)authorizationStatusForMediaType:(AVMediaType)mediaType;
+ (void)requestAccessForMediaType:(AVMediaType)mediaType
                completionHandler:(void (^)(BOOL granted))handler;
@end
