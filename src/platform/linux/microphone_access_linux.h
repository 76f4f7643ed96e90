// PulseAudio asks no per-program permission to record: every recording may start.
#pragma once

#include "platform/microphone_access.h"

namespace talvane {

class OpenMicrophoneAccess final : public MicrophoneAccess {
 public:
  MicPermission status() override { return MicPermission::Authorized; }
  void request() override {}
};

}  // namespace talvane
