// Every desktop service as a fake, all recording into one timeline, with a real main thread.
#pragma once

#include "core/shell/desktop.h"
#include "fakes/fake_accessibility.h"
#include "fakes/fake_clipboard.h"
#include "fakes/fake_key_events.h"
#include "fakes/fake_main_queue.h"
#include "fakes/fake_microphone_access.h"
#include "fakes/fake_script_runner.h"
#include "fakes/fake_workspace.h"
#include "fakes/timeline.h"

namespace talvane::testing {

struct FakeDesktop {
  explicit FakeDesktop(Timeline& timeline)
      : workspace(timeline),
        scripts(timeline),
        key_events(timeline),
        clipboard(timeline),
        accessibility(timeline),
        microphone(timeline) {}

  Desktop desktop() {
    return {main_queue, workspace, scripts, key_events, clipboard, accessibility, microphone};
  }

  // First, so that the main thread ends last.
  FakeMainQueue main_queue;
  FakeWorkspace workspace;
  FakeScriptRunner scripts;
  FakeKeyEvents key_events;
  FakeClipboard clipboard;
  FakeAccessibility accessibility;
  FakeMicrophoneAccess microphone;
};

}  // namespace talvane::testing
