// Whether a recording may start as far as the system's microphone permission goes: without it
// the audio system records silence and reports no error, and that silence would be uploaded.
#pragma once

#include "core/base/error.h"
#include "platform/microphone_access.h"

namespace talvane {

// Any thread, before each recording. Authorized: ok. Never asked: asks the system and fails,
// since the user is answering its prompt instead of speaking. Denied or restricted: fails with
// where the permission can be turned on.
Status check_microphone_access(MicrophoneAccess& access);

}  // namespace talvane
