// The platform's desktop services as the shell's core logic reaches them. The app builds one
// at start-up from its backend; tests build one from fakes.
#pragma once

#include "platform/accessibility.h"
#include "platform/clipboard.h"
#include "platform/key_events.h"
#include "platform/main_queue.h"
#include "platform/microphone_access.h"
#include "platform/script_runner.h"
#include "platform/workspace.h"

namespace talvane {

struct Desktop {
  MainQueue& main_queue;
  Workspace& workspace;
  ScriptRunner& scripts;
  KeyEvents& key_events;
  Clipboard& clipboard;
  Accessibility& accessibility;
  MicrophoneAccess& microphone;
};

}  // namespace talvane
