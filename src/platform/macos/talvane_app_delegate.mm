#import "platform/macos/talvane_app_delegate.h"

#include "core/log/log.h"

@implementation TalvaneAppDelegate

- (void)choose:(id)sender {
  if ([sender isKindOfClass:[NSMenuItem class]] && self.itemChosen != nil)
    self.itemChosen(static_cast<NSMenuItem*>(sender));
}

- (void)pickMicrophone:(id)sender {
  [self choose:sender];
}

- (void)pickShortcut:(id)sender {
  [self choose:sender];
}

- (void)retryLastRecording:(id)sender {
  [self choose:sender];
}

- (void)pasteLastText:(id)sender {
  [self choose:sender];
}

- (void)deleteSavedRecordings:(id)sender {
  [self choose:sender];
}

- (void)showSettings:(id)sender {
  [self choose:sender];
}

- (void)checkForUpdates:(id)sender {
  [self choose:sender];
}

- (void)openLogs:(id)sender {
  [self choose:sender];
}

- (void)showAbout:(id)sender {
  [self choose:sender];
}

- (void)quit:(id)sender {
  [self choose:sender];
}

// The status item is built by start-up's first queued work, which the event loop runs right
// after this.
- (void)applicationDidFinishLaunching:(NSNotification*)notification {
  (void)notification;
  talvane::logger(talvane::kLogShell)->debug("application finished launching");
}

// A second launch reaches the running copy as this event, not as a second process.
- (BOOL)applicationShouldHandleReopen:(NSApplication*)sender hasVisibleWindows:(BOOL)flag {
  (void)sender;
  (void)flag;
  if (self.reopened != nil)
    self.reopened();
  return NO;
}

// terminate: would run static destruction under the busy worker; the quit goes the way of the
// menu's instead, and the process is gone before AppKit could act on the answer.
- (NSApplicationTerminateReply)applicationShouldTerminate:(NSApplication*)sender {
  (void)sender;
  if (self.terminating != nil)
    self.terminating();
  return NSTerminateNow;
}

// AppKit's moment for changing a menu's items; menuWillOpen: must leave them alone.
- (void)menuNeedsUpdate:(NSMenu*)menu {
  if (self.menuOpening != nil)
    self.menuOpening(menu);
}

@end
