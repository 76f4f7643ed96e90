// The application's delegate, also the target of the status menu's items and its menus'
// delegate. It holds no state of its own: each action hands its menu item to the handler the
// status item installed.
#pragma once

#import <AppKit/AppKit.h>

@interface TalvaneAppDelegate : NSObject <NSApplicationDelegate, NSMenuDelegate>

// The status item's handlers: an item was chosen; a menu is about to be shown and may still be
// refilled.
@property(nonatomic, copy) void (^itemChosen)(NSMenuItem* item);
@property(nonatomic, copy) void (^menuOpening)(NSMenu* menu);
// The application was opened again while running (Finder, Spotlight, `open`).
@property(nonatomic, copy) void (^reopened)(void);
// The system asks the application to quit (logout, restart, Quit in the Dock); never returns.
@property(nonatomic, copy) void (^terminating)(void);

- (void)pickMicrophone:(id)sender;
- (void)pickShortcut:(id)sender;
- (void)retryLastRecording:(id)sender;
- (void)pasteLastText:(id)sender;
- (void)deleteSavedRecordings:(id)sender;
- (void)showSettings:(id)sender;
- (void)checkForUpdates:(id)sender;
- (void)openLogs:(id)sender;
- (void)showAbout:(id)sender;
- (void)quit:(id)sender;
- (void)applicationDidFinishLaunching:(NSNotification*)notification;
- (void)menuNeedsUpdate:(NSMenu*)menu;
- (BOOL)applicationShouldHandleReopen:(NSApplication*)sender hasVisibleWindows:(BOOL)flag;
- (NSApplicationTerminateReply)applicationShouldTerminate:(NSApplication*)sender;

@end
