#include <memory>

#import <AVFoundation/AVFoundation.h>

#include "core/log/log.h"
#include "platform/macos/desktop_services.h"

namespace talvane {
namespace {

// Both calls may be made from any thread; the prompt is the system's, not a window of ours.
class AvMicrophoneAccess final : public MicrophoneAccess {
 public:
  MicPermission status() override {
    switch ([AVCaptureDevice authorizationStatusForMediaType:AVMediaTypeAudio]) {
      case AVAuthorizationStatusAuthorized:
        return MicPermission::Authorized;
      case AVAuthorizationStatusNotDetermined:
        return MicPermission::NotDetermined;
      case AVAuthorizationStatusRestricted:
        return MicPermission::Restricted;
      default:
        return MicPermission::Denied;
    }
  }

  void request() override {
    [AVCaptureDevice
        requestAccessForMediaType:AVMediaTypeAudio
                completionHandler:^(BOOL granted) {
                  logger(kLogPerms)->info("microphone access {}", granted ? "allowed" : "refused");
                }];
  }
};

}  // namespace

std::unique_ptr<MicrophoneAccess> make_avfoundation_microphone_access() {
  return std::make_unique<AvMicrophoneAccess>();
}

}  // namespace talvane
