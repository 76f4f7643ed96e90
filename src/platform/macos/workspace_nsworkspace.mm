#include <optional>
#include <string>

#import <AppKit/AppKit.h>
#include <unistd.h>

#include "platform/macos/desktop_services.h"
#include "platform/macos/ns_text.h"

namespace talvane {
namespace {

class NsWorkspace final : public Workspace {
 public:
  std::optional<FrontApplication> frontmost() override {
    NSRunningApplication* front = [[NSWorkspace sharedWorkspace] frontmostApplication];
    if (front == nil)
      return std::nullopt;
    return FrontApplication{[front processIdentifier], utf8([front localizedName])};
  }

  std::int32_t own_pid() const override { return static_cast<std::int32_t>(getpid()); }

  std::optional<Activation> activate(std::int32_t pid) override {
    NSRunningApplication* target =
        [NSRunningApplication runningApplicationWithProcessIdentifier:pid];
    if (target == nil)
      return std::nullopt;
    Activation activation{utf8([target localizedName]), false};
    // Since macOS 14 an application is activated by the one in front handing over; before
    // that it asks to come forward itself. Either way the answer only says the request was
    // taken.
    if (@available(macOS 14.0, *)) {
      [[NSApplication sharedApplication] yieldActivationToApplication:target];
      activation.ok = [target activateFromApplication:[NSRunningApplication currentApplication]
                                              options:0];
    } else {
      activation.ok = [target activateWithOptions:NSApplicationActivateIgnoringOtherApps];
    }
    return activation;
  }

  Focus focus(std::int32_t target_pid) override {
    NSRunningApplication* front = [[NSWorkspace sharedWorkspace] frontmostApplication];
    if (front == nil)
      return Focus::Unknown;
    const pid_t pid = [front processIdentifier];
    if (pid == getpid())
      return Focus::Self;
    return target_pid > 0 && pid == target_pid ? Focus::Target : Focus::Other;
  }

  std::string focused_name() override {
    NSRunningApplication* front = [[NSWorkspace sharedWorkspace] frontmostApplication];
    return front == nil ? std::string() : utf8([front localizedName]);
  }
};

}  // namespace

std::unique_ptr<Workspace> make_nsworkspace() {
  return std::make_unique<NsWorkspace>();
}

}  // namespace talvane
