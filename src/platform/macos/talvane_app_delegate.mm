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

// AppKit's moment for changing a menu's items; menuWillOpen: must leave them alone.
- (void)menuNeedsUpdate:(NSMenu*)menu {
  if (self.menuOpening != nil)
    self.menuOpening(menu);
}

@end
