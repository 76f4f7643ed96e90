#include <string>

#import <AppKit/AppKit.h>

#include "platform/macos/appkit_views.h"
#include "platform/macos/ns_text.h"

namespace talvane {
namespace {

class AppKitAlerts final : public Alerts {
 public:
  std::size_t run_modal(const AlertSpec& spec) override {
    NSAlert* alert = [[NSAlert alloc] init];
    [alert setMessageText:ns_string(spec.message)];
    [alert setInformativeText:ns_string(spec.informative)];
    for (const std::string& title : spec.buttons)
      [alert addButtonWithTitle:ns_string(title)];
    // The first button answers 1000, each next one more; without buttons AppKit shows "OK".
    const NSModalResponse response = [alert runModal];
    const NSInteger index = response - NSAlertFirstButtonReturn;
    // Any other answer (the modal session stopped or aborted) is taken as the last button,
    // the one that changes nothing, never as the first, which may install or open something.
    if (index < 0 || static_cast<std::size_t>(index) >= spec.buttons.size())
      return spec.buttons.empty() ? 0 : spec.buttons.size() - 1;
    return static_cast<std::size_t>(index);
  }
};

}  // namespace

std::unique_ptr<Alerts> make_appkit_alerts() {
  return std::make_unique<AppKitAlerts>();
}

}  // namespace talvane
