// The microphone permission as a test sets it; records "microphone access asked" per request.
#pragma once

#include <atomic>

#include "fakes/timeline.h"
#include "platform/microphone_access.h"

namespace talvane::testing {

class FakeMicrophoneAccess : public MicrophoneAccess {
 public:
  explicit FakeMicrophoneAccess(Timeline& timeline) : timeline_(timeline) {}

  void set_status(MicPermission permission) { status_ = permission; }

  MicPermission status() override { return status_.load(); }
  void request() override { timeline_.record("microphone access asked"); }

 private:
  Timeline& timeline_;
  std::atomic<MicPermission> status_{MicPermission::Authorized};
};

}  // namespace talvane::testing
