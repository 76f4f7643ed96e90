// The system's permission for this program to record the microphone.
#pragma once

#include <cstdint>

namespace talvane {

enum class MicPermission : std::uint8_t { Authorized, NotDetermined, Denied, Restricted };

class MicrophoneAccess {
 public:
  virtual ~MicrophoneAccess() = default;
  // Any thread. What the user (or a device profile) has decided so far.
  virtual MicPermission status() = 0;
  // Any thread. Asks the user; the system shows its prompt and this returns at once.
  virtual void request() = 0;
};

}  // namespace talvane
