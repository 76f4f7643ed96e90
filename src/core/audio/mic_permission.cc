#include "core/audio/mic_permission.h"

namespace talvane {

Status check_microphone_access(MicrophoneAccess& access) {
  switch (access.status()) {
    case MicPermission::Authorized:
      return {};
    case MicPermission::NotDetermined:
      access.request();
      return Error("microphone access has just been asked for; allow it, then hold the key again");
    case MicPermission::Restricted:
      return Error(
          "microphone access is off for Talvane and locked by a device management profile or "
          "Screen Time; ask whoever manages this Mac to allow it");
    case MicPermission::Denied:
      break;
  }
  return Error(
      "microphone access is off for Talvane; turn it on in System Settings > Privacy & Security "
      "> Microphone");
}

}  // namespace talvane
