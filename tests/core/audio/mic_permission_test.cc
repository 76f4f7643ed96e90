// The microphone permission before a recording, as each answer of the system leads on.
#include "core/audio/mic_permission.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/fake_microphone_access.h"
#include "fakes/timeline.h"

namespace talvane {
namespace {

TEST(MicPermission, OnlyAnAllowedMicrophoneRecordsAndOnlyANeverAskedOneIsAsked) {
  const struct {
    MicPermission permission;
    const char* error;  // empty: the recording may start
    bool asked;
  } cases[] = {
      {MicPermission::Authorized, "", false},
      {MicPermission::NotDetermined,
       "microphone access has just been asked for; allow it, then hold the key again", true},
      {MicPermission::Denied,
       "microphone access is off for Talvane; turn it on in System Settings > Privacy & Security "
       "> Microphone",
       false},
      {MicPermission::Restricted,
       "microphone access is off for Talvane and locked by a device management profile or Screen "
       "Time; ask whoever manages this Mac to allow it",
       false},
  };
  for (const auto& c : cases) {
    testing::Timeline timeline;
    testing::FakeMicrophoneAccess access(timeline);
    access.set_status(c.permission);
    const Status allowed = check_microphone_access(access);
    EXPECT_EQ(allowed.ok() ? std::string() : allowed.error().to_string(), c.error);
    EXPECT_EQ(
        timeline.events("microphone"),
        c.asked ? std::vector<std::string>{"microphone access asked"} : std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace talvane
