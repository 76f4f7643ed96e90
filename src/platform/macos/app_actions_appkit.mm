#include <string>

#import <AppKit/AppKit.h>

#include "platform/macos/appkit_views.h"

namespace talvane {
namespace {

class AppKitAppActions final : public AppActions {
 public:
  void open_file(const std::filesystem::path& file) override {
    NSString* path = [[NSString alloc] initWithBytes:file.native().data()
                                              length:file.native().size()
                                            encoding:NSUTF8StringEncoding];
    if (path == nil)
      return;
    (void)[[NSWorkspace sharedWorkspace] openURL:[NSURL fileURLWithPath:path]];
  }

  void open_url(const std::string& url) override {
    NSString* text = [[NSString alloc] initWithBytes:url.data()
                                              length:url.size()
                                            encoding:NSUTF8StringEncoding];
    NSURL* address = text == nil ? nil : [NSURL URLWithString:text];
    if (address != nil)
      (void)[[NSWorkspace sharedWorkspace] openURL:address];
  }

  void activate() override { [[NSApplication sharedApplication] activateIgnoringOtherApps:YES]; }

  // The standard panel: name, version and icon come from the bundle's Info.plist.
  void show_about() override {
    NSApplication* app = [NSApplication sharedApplication];
    [app activateIgnoringOtherApps:YES];
    [app orderFrontStandardAboutPanel:nil];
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
