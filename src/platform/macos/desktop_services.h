// The macOS desktop services that text delivery, the settings window and start-up reach
// through the platform interfaces: pasteboard, workspace, AppleScript, Core Graphics key
// events, the Accessibility permission and the microphone permission.
#pragma once

#include <memory>

#include "platform/accessibility.h"
#include "platform/clipboard.h"
#include "platform/key_events.h"
#include "platform/main_queue.h"
#include "platform/microphone_access.h"
#include "platform/script_runner.h"
#include "platform/workspace.h"

namespace talvane {

// The general pasteboard; calls from other threads are carried out on the main thread.
std::unique_ptr<Clipboard> make_pasteboard_clipboard(MainQueue& main_queue);
std::unique_ptr<Workspace> make_nsworkspace();
std::unique_ptr<ScriptRunner> make_applescript_runner();
std::unique_ptr<KeyEvents> make_cgevent_key_events();
std::unique_ptr<Accessibility> make_ax_accessibility();
std::unique_ptr<MicrophoneAccess> make_avfoundation_microphone_access();

}  // namespace talvane
