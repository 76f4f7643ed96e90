#include <string>

#import <AppKit/AppKit.h>

#include "platform/macos/app_activation.h"
#include "platform/macos/appkit_views.h"
#include "platform/macos/ns_text.h"

namespace talvane {
namespace {

class AppKitAppActions final : public AppActions {
 public:
  void open_file(const std::filesystem::path& file) override {
    NSString* path = ns_string_or_nil(file.native());
    if (path == nil)
      return;
    (void)[[NSWorkspace sharedWorkspace] openURL:[NSURL fileURLWithPath:path]];
  }

  void open_url(const std::string& url) override {
    NSString* text = ns_string_or_nil(url);
    NSURL* address = text == nil ? nil : [NSURL URLWithString:text];
    if (address != nil)
      (void)[[NSWorkspace sharedWorkspace] openURL:address];
  }

  void activate() override { activate_this_app(); }

  // The standard panel: name, version and icon come from the bundle's Info.plist.
  void show_about() override {
    activate_this_app();
    [[NSApplication sharedApplication] orderFrontStandardAboutPanel:nil];
  }

  // Stops the event loop instead of terminating: start-up then ends the process itself,
  // without the static destruction that terminate: would run under the worker's feet. The
  // loop notices the stop only with its next event, so one is posted.
  void quit() override {
    NSApplication* app = [NSApplication sharedApplication];
    [app stop:nil];
    NSEvent* wake = [NSEvent otherEventWithType:NSEventTypeApplicationDefined
                                       location:NSMakePoint(0, 0)
                                  modifierFlags:0
                                      timestamp:0
                                   windowNumber:0
                                        context:nil
                                        subtype:0
                                          data1:0
                                          data2:0];
    [app postEvent:wake atStart:YES];
  }
};

}  // namespace

std::unique_ptr<AppActions> make_appkit_app_actions() {
  return std::make_unique<AppKitAppActions>();
}

}  // namespace talvane
