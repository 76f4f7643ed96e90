#include <array>
#include <string>
#include <utility>
#include <vector>

#import <AppKit/AppKit.h>

#include "platform/macos/appkit_views.h"
#include "platform/macos/ns_text.h"
#import "platform/macos/talvane_app_delegate.h"

namespace talvane {
namespace {

// The delegate's method for each kind of item; the delegate hands every one back to us.
SEL action_of(MenuAction action) {
  switch (action) {
    case MenuAction::PickShortcut:
      return @selector(pickShortcut:);
    case MenuAction::PickMicrophone:
      return @selector(pickMicrophone:);
    case MenuAction::RetryLastRecording:
      return @selector(retryLastRecording:);
    case MenuAction::PasteLastText:
      return @selector(pasteLastText:);
    case MenuAction::DeleteSavedRecordings:
      return @selector(deleteSavedRecordings:);
    case MenuAction::ShowSettings:
      return @selector(showSettings:);
    case MenuAction::CheckForUpdates:
      return @selector(checkForUpdates:);
    case MenuAction::OpenLogs:
      return @selector(openLogs:);
    case MenuAction::ShowAbout:
      return @selector(showAbout:);
    case MenuAction::Quit:
      return @selector(quit:);
    case MenuAction::None:
      break;
  }
  return nullptr;
}

class AppKitTrayView final : public TrayView {
 public:
  explicit AppKitTrayView(TalvaneAppDelegate* delegate) : delegate_(delegate) {
    for (std::size_t i = 0; i < menus_.size(); ++i) {
      NSMenu* menu = [[NSMenu alloc] initWithTitle:@""];
      // Items are enabled as the model says, not by whether their target answers.
      [menu setAutoenablesItems:NO];
      [menu setDelegate:delegate_];
      menus_[i] = menu;
    }
  }

  // The menu bar always has room for a status item.
  bool tray_available() override { return true; }

  void show(const std::string& tool_tip, TrayHandlers handlers) override {
    handlers_ = std::move(handlers);
    AppKitTrayView* self = this;
    delegate_.itemChosen = ^(NSMenuItem* item) {
      self->chosen(item);
    };
    delegate_.menuOpening = ^(NSMenu* menu) {
      self->opening(menu);
    };

    item_ = [[NSStatusBar systemStatusBar] statusItemWithLength:NSSquareStatusItemLength];
    NSStatusBarButton* button = [item_ button];
    if (button != nil) {
      NSImage* image = [NSImage imageWithSystemSymbolName:@"waveform"
                                 accessibilityDescription:@"Talvane"];
      if (image != nil) {
        [image setTemplate:YES];
        [button setImage:image];
        [button setTitle:@""];
      } else {
        [button setTitle:@"Talvane"];
      }
      [button setToolTip:ns_string(tool_tip)];
    }
    [item_ setMenu:menu(MenuId::Status)];
  }

  void set_items(MenuId id, const std::vector<MenuItem>& items) override {
    NSMenu* target = menu(id);
    [target removeAllItems];
    for (const MenuItem& model : items) {
      if (model.separator) {
        [target addItem:[NSMenuItem separatorItem]];
        continue;
      }
      NSMenuItem* item = [[NSMenuItem alloc] initWithTitle:ns_string(model.title)
                                                    action:action_of(model.action)
                                             keyEquivalent:ns_string(model.key_equivalent)];
      if ([item action] != nullptr)
        [item setTarget:delegate_];
      if (model.submenu != MenuId::Status)
        [item setSubmenu:menu(model.submenu)];
      [item setEnabled:model.enabled];
      [item setState:model.checked ? NSControlStateValueOn : NSControlStateValueOff];
      [target addItem:item];
    }
    items_[index(id)] = items;
  }

  void set_title(MenuId id, std::size_t at, const std::string& title) override {
    NSMenu* target = menu(id);
    if (at < static_cast<std::size_t>([target numberOfItems]))
      [[target itemAtIndex:static_cast<NSInteger>(at)] setTitle:ns_string(title)];
  }

 private:
  static std::size_t index(MenuId id) { return static_cast<std::size_t>(id); }
  NSMenu* menu(MenuId id) { return menus_[index(id)]; }

  // The model item behind a menu item: its menu and its place in it.
  void chosen(NSMenuItem* item) {
    for (const MenuId id : {MenuId::Status, MenuId::Shortcut, MenuId::Microphone}) {
      if ([item menu] != menu(id))
        continue;
      const NSInteger at = [menu(id) indexOfItem:item];
      const std::vector<MenuItem>& items = items_[index(id)];
      if (at >= 0 && static_cast<std::size_t>(at) < items.size() && handlers_.on_choice) {
        // A copy: the handler may refill this very menu.
        const MenuItem model = items[static_cast<std::size_t>(at)];
        handlers_.on_choice(model);
      }
      return;
    }
  }

  void opening(NSMenu* opened) {
    for (const MenuId id : {MenuId::Status, MenuId::Shortcut, MenuId::Microphone}) {
      if (opened == menu(id) && handlers_.on_open)
        handlers_.on_open(id);
    }
  }

  TalvaneAppDelegate* delegate_;
  std::array<NSMenu*, 3> menus_{};
  std::array<std::vector<MenuItem>, 3> items_;
  NSStatusItem* item_ = nil;
  TrayHandlers handlers_;
};

}  // namespace

std::unique_ptr<TrayView> make_appkit_tray_view(TalvaneAppDelegate* delegate) {
  return std::make_unique<AppKitTrayView>(delegate);
}

}  // namespace talvane
