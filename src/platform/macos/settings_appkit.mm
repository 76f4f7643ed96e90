#include <optional>
#include <string>
#include <utility>

#import <AppKit/AppKit.h>

#include "core/prefs/settings_layout.h"
#include "platform/macos/app_activation.h"
#include "platform/macos/appkit_views.h"
#include "platform/macos/ns_text.h"

// The settings window's controller: its controls, and the actions they run. Every control's
// target is this object; the window's delegate too.
@interface TalvanePrefs : NSObject <NSWindowDelegate>

@property(nonatomic, strong) NSWindow* window;
@property(nonatomic, strong) NSTextField* serverField;
@property(nonatomic, strong) NSSecureTextField* tokenField;
@property(nonatomic, strong) NSPopUpButton* apiPopup;
@property(nonatomic, strong) NSTextField* modelField;
@property(nonatomic, strong) NSPopUpButton* hotkeyPopup;
@property(nonatomic, strong) NSPopUpButton* micPopup;
@property(nonatomic, strong) NSButton* cleanupBox;
@property(nonatomic, strong) NSPopUpButton* enginePopup;
@property(nonatomic, strong) NSButton* loginBox;
@property(nonatomic, strong) NSButton* clickBox;
@property(nonatomic, strong) NSTextField* errorLabel;

// What the controls run; replaced as a whole.
- (void)setActions:(talvane::SettingsActions)actions;
- (void)save:(id)sender;
- (void)pasteToken:(id)sender;
- (void)openAccessibility:(id)sender;
- (void)toggleLogin:(id)sender;
- (void)toggleCleanup:(id)sender;
- (void)windowWillClose:(NSNotification*)notification;

@end

@implementation TalvanePrefs {
  talvane::SettingsActions _actions;
}

- (void)setActions:(talvane::SettingsActions)actions {
  _actions = std::move(actions);
}

- (void)save:(id)sender {
  (void)sender;
  if (_actions.save)
    _actions.save();
}

- (void)pasteToken:(id)sender {
  (void)sender;
  if (_actions.paste_token)
    _actions.paste_token();
}

- (void)openAccessibility:(id)sender {
  (void)sender;
  if (_actions.open_accessibility)
    _actions.open_accessibility();
}

- (void)toggleLogin:(id)sender {
  if (sender == nil || !_actions.toggle_login)
    return;
  _actions.toggle_login([self.loginBox state] != NSControlStateValueOff);
}

- (void)toggleCleanup:(id)sender {
  (void)sender;
  if (_actions.toggle_cleanup)
    _actions.toggle_cleanup([self.cleanupBox state] != NSControlStateValueOff);
}

// The utility leaves the Dock and the application switcher again with its window.
- (void)windowWillClose:(NSNotification*)notification {
  (void)notification;
  [[NSApplication sharedApplication] setActivationPolicy:NSApplicationActivationPolicyAccessory];
  if (_actions.closed)
    _actions.closed();
}

@end

namespace talvane {
namespace {

NSRect frame_of(const Frame& frame) {
  return NSMakeRect(frame.x, frame.y, frame.width, frame.height);
}

NSRect frame_of(SettingsControl control) {
  return frame_of(layout_of(control).frame);
}

NSString* fixed_text(SettingsControl control) {
  return ns_string(layout_of(control).text);
}

NSTextField* make_label(SettingsControl control, NSString* text) {
  NSTextField* label = [[NSTextField alloc] initWithFrame:frame_of(control)];
  [label setStringValue:text];
  [label setBezeled:NO];
  [label setDrawsBackground:NO];
  [label setEditable:NO];
  [label setSelectable:NO];
  return label;
}

void make_single_line(NSTextField* field) {
  [field setEditable:YES];
  [field setSelectable:YES];
  [field setBezeled:YES];
  [field setUsesSingleLineMode:YES];
  [[field cell] setWraps:NO];
  [[field cell] setScrollable:YES];
}

NSButton* make_button(SettingsControl control, NSString* title, SEL action, id target) {
  NSButton* button = [[NSButton alloc] initWithFrame:frame_of(control)];
  [button setTitle:title];
  [button setBezelStyle:NSBezelStyleRounded];
  [button setAction:action];
  [button setTarget:target];
  return button;
}

NSButton* make_checkbox(SettingsControl control, bool checked, SEL action, id target) {
  NSButton* box = [[NSButton alloc] initWithFrame:frame_of(control)];
  [box setTitle:fixed_text(control)];
  [box setButtonType:NSButtonTypeSwitch];
  [box setState:checked ? NSControlStateValueOn : NSControlStateValueOff];
  if (action != nullptr) {
    [box setAction:action];
    [box setTarget:target];
  }
  return box;
}

NSPopUpButton* make_popup(SettingsControl control, const Popup& popup) {
  NSPopUpButton* button = [[NSPopUpButton alloc] initWithFrame:frame_of(control) pullsDown:NO];
  // Added by item, not by title: a popup would merge two devices of the same name.
  for (const PopupItem& item : popup.items) {
    NSMenuItem* entry = [[NSMenuItem alloc] initWithTitle:ns_string(item.title)
                                                   action:nullptr
                                            keyEquivalent:@""];
    [[button menu] addItem:entry];
  }
  if (popup.selected < popup.items.size())
    [button selectItemAtIndex:static_cast<NSInteger>(popup.selected)];
  [button setEnabled:popup.enabled];
  return button;
}

std::optional<std::size_t> selected(NSPopUpButton* popup) {
  const NSInteger at = popup == nil ? -1 : [popup indexOfSelectedItem];
  if (at < 0)
    return std::nullopt;
  return static_cast<std::size_t>(at);
}

NSMenuItem* menu_item(NSString* title, SEL action, NSString* key) {
  return [[NSMenuItem alloc] initWithTitle:title action:action keyEquivalent:key];
}

// Without a main menu the text fields would not answer Command-X, -C, -V and -A.
void install_edit_menu_once() {
  NSApplication* app = [NSApplication sharedApplication];
  if ([app mainMenu] != nil)
    return;
  NSMenu* main_menu = [[NSMenu alloc] initWithTitle:@""];

  NSMenuItem* app_item = menu_item(@"Talvane", nullptr, @"");
  NSMenu* app_menu = [[NSMenu alloc] initWithTitle:@"Talvane"];
  [app_menu addItem:menu_item(@"Hide Talvane", @selector(hide:), @"h")];
  [app_item setSubmenu:app_menu];
  [main_menu addItem:app_item];

  NSMenuItem* edit_item = menu_item(@"Edit", nullptr, @"");
  NSMenu* edit_menu = [[NSMenu alloc] initWithTitle:@"Edit"];
  [edit_menu addItem:menu_item(@"Cut", @selector(cut:), @"x")];
  [edit_menu addItem:menu_item(@"Copy", @selector(copy:), @"c")];
  [edit_menu addItem:menu_item(@"Paste", @selector(paste:), @"v")];
  [edit_menu addItem:menu_item(@"Select All", @selector(selectAll:), @"a")];
  [edit_item setSubmenu:edit_menu];
  [main_menu addItem:edit_item];

  [app setMainMenu:main_menu];
}

class AppKitSettingsView final : public SettingsView {
 public:
  AppKitSettingsView() : prefs_([[TalvanePrefs alloc] init]) {}

  ~AppKitSettingsView() override {
    // A window still open keeps no action that reaches this view.
    [prefs_ setActions:SettingsActions{}];
    [prefs_.window setDelegate:nil];
    [prefs_.window close];
  }

  void open(const SettingsForm& form, SettingsActions actions) override {
    [prefs_ setActions:std::move(actions)];
    NSWindow* window =
        [[NSWindow alloc] initWithContentRect:NSMakeRect(0, 0, kSettingsWidth, kSettingsHeight)
                                    styleMask:NSWindowStyleMaskTitled | NSWindowStyleMaskClosable
                                      backing:NSBackingStoreBuffered
                                        defer:NO];
    [window setTitle:ns_string(form.window_title)];
    [window center];
    [window setReleasedWhenClosed:NO];
    // Raised again from another Space, the window comes to the user instead of taking the user
    // to the Space it was opened on.
    [window setCollectionBehavior:NSWindowCollectionBehaviorMoveToActiveSpace];
    [window setDelegate:prefs_];
    NSView* content = [window contentView];

    NSTextField* intro = make_label(SettingsControl::Intro, ns_string(form.intro));
    [intro setUsesSingleLineMode:NO];
    [[intro cell] setWraps:YES];
    [content addSubview:intro];

    [content addSubview:make_label(SettingsControl::ServerLabel,
                                   fixed_text(SettingsControl::ServerLabel))];
    NSTextField* server =
        [[NSTextField alloc] initWithFrame:frame_of(SettingsControl::ServerField)];
    [server setStringValue:ns_string(form.server_url)];
    [server setPlaceholderString:ns_string(form.server_placeholder)];
    make_single_line(server);
    [content addSubview:server];

    [content addSubview:make_label(SettingsControl::TokenLabel,
                                   fixed_text(SettingsControl::TokenLabel))];
    NSSecureTextField* token =
        [[NSSecureTextField alloc] initWithFrame:frame_of(SettingsControl::TokenField)];
    [token setStringValue:ns_string(form.api_token)];
    [token setPlaceholderString:ns_string(form.token_placeholder)];
    make_single_line(token);
    [content addSubview:token];
    [content addSubview:make_button(SettingsControl::PasteButton,
                                    fixed_text(SettingsControl::PasteButton),
                                    @selector(pasteToken:), prefs_)];

    [content
        addSubview:make_label(SettingsControl::ApiLabel, fixed_text(SettingsControl::ApiLabel))];
    NSPopUpButton* server_api = make_popup(SettingsControl::ApiPopup, form.server_api);
    [content addSubview:server_api];
    [content addSubview:make_label(SettingsControl::ModelLabel,
                                   fixed_text(SettingsControl::ModelLabel))];
    NSTextField* model = [[NSTextField alloc] initWithFrame:frame_of(SettingsControl::ModelField)];
    [model setStringValue:ns_string(form.model)];
    [model setPlaceholderString:ns_string(form.model_placeholder)];
    make_single_line(model);
    [content addSubview:model];

    [content addSubview:make_label(SettingsControl::ShortcutLabel,
                                   fixed_text(SettingsControl::ShortcutLabel))];
    NSPopUpButton* hotkey = make_popup(SettingsControl::ShortcutPopup, form.shortcut);
    [content addSubview:hotkey];
    [content addSubview:make_label(SettingsControl::MicrophoneLabel,
                                   fixed_text(SettingsControl::MicrophoneLabel))];
    NSPopUpButton* microphone = make_popup(SettingsControl::MicrophonePopup, form.microphone);
    [content addSubview:microphone];

    NSButton* cleanup =
        make_checkbox(SettingsControl::CleanupBox, form.cleanup, @selector(toggleCleanup:), prefs_);
    [content addSubview:cleanup];
    [content addSubview:make_label(SettingsControl::EngineLabel,
                                   fixed_text(SettingsControl::EngineLabel))];
    NSPopUpButton* engine = make_popup(SettingsControl::EnginePopup, form.engine);
    [content addSubview:engine];

    NSButton* login = make_checkbox(SettingsControl::LoginBox, form.launch_at_login,
                                    @selector(toggleLogin:), prefs_);
    [content addSubview:login];
    NSButton* click = make_checkbox(SettingsControl::ClickBox, form.click_sound, nullptr, nil);
    [content addSubview:click];

    [content addSubview:make_button(SettingsControl::AccessibilityButton,
                                    fixed_text(SettingsControl::AccessibilityButton),
                                    @selector(openAccessibility:), prefs_)];
    NSButton* close = make_button(SettingsControl::CloseButton, ns_string(form.close_title),
                                  @selector(save:), prefs_);
    [close setKeyEquivalent:@"\r"];
    [content addSubview:close];
    [content addSubview:make_label(SettingsControl::Version, ns_string(form.version))];

    NSTextField* error = make_label(SettingsControl::Intro, @"");
    [error setFrame:frame_of(kSettingsErrorFrame)];
    [error setTextColor:[NSColor systemRedColor]];
    [error setUsesSingleLineMode:NO];
    [[error cell] setWraps:YES];
    [error setHidden:YES];
    [content addSubview:error];

    prefs_.window = window;
    prefs_.serverField = server;
    prefs_.tokenField = token;
    prefs_.apiPopup = server_api;
    prefs_.modelField = model;
    prefs_.hotkeyPopup = hotkey;
    prefs_.micPopup = microphone;
    prefs_.cleanupBox = cleanup;
    prefs_.enginePopup = engine;
    prefs_.loginBox = login;
    prefs_.clickBox = click;
    prefs_.errorLabel = error;

    [window makeFirstResponder:token];
    install_edit_menu_once();
    NSApplication* app = [NSApplication sharedApplication];
    [app setActivationPolicy:NSApplicationActivationPolicyRegular];
    raise();
  }

  // Also when a hotkey press in another application asks for the welcome form: the window
  // comes to the front with the keyboard focus even if the activation is declined.
  void raise() override {
    activate_this_app();
    [prefs_.window makeKeyAndOrderFront:nil];
    [prefs_.window orderFrontRegardless];
  }

  SettingsInput input() const override {
    SettingsInput in;
    in.server_url = utf8([prefs_.serverField stringValue]);
    in.api_token = utf8([prefs_.tokenField stringValue]);
    in.server_api = selected(prefs_.apiPopup);
    in.model = utf8([prefs_.modelField stringValue]);
    in.shortcut = selected(prefs_.hotkeyPopup);
    in.microphone = selected(prefs_.micPopup);
    in.engine = selected(prefs_.enginePopup);
    in.cleanup = [prefs_.cleanupBox state] != NSControlStateValueOff;
    in.launch_at_login = [prefs_.loginBox state] != NSControlStateValueOff;
    in.click_sound = [prefs_.clickBox state] != NSControlStateValueOff;
    return in;
  }

  void set_token(const std::string& token) override {
    [prefs_.tokenField setStringValue:ns_string(token)];
    [prefs_.window makeFirstResponder:prefs_.tokenField];
  }

  void set_login_checked(bool checked) override {
    [prefs_.loginBox setState:checked ? NSControlStateValueOn : NSControlStateValueOff];
  }

  void set_engine_enabled(bool enabled) override { [prefs_.enginePopup setEnabled:enabled]; }

  void show_error(const std::string& message) override {
    [prefs_.errorLabel setStringValue:ns_string(message)];
    [prefs_.errorLabel setHidden:NO];
  }

  void close() override { [prefs_.window close]; }

 private:
  TalvanePrefs* prefs_;
};

}  // namespace

std::unique_ptr<SettingsView> make_appkit_settings_view() {
  return std::make_unique<AppKitSettingsView>();
}

}  // namespace talvane
