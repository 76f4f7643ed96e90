#include <string>

#import <Foundation/Foundation.h>

#include "platform/macos/desktop_services.h"
#include "platform/macos/ns_text.h"

namespace talvane {
namespace {

// The error's message, else its brief message, else the whole dictionary as printed.
std::string failure_text(NSDictionary* error) {
  id entry = error[NSAppleScriptErrorMessage];
  if (entry == nil)
    entry = error[NSAppleScriptErrorBriefMessage];
  if ([entry isKindOfClass:[NSString class]])
    return utf8(static_cast<NSString*>(entry));
  return utf8([error description]);
}

class AppleScriptRunner final : public ScriptRunner {
 public:
  bool available() const override { return true; }

  std::optional<ScriptFailure> run(const std::string& source) override {
    NSString* text = ns_string_or_nil(source);
    NSAppleScript* script = text == nil ? nil : [[NSAppleScript alloc] initWithSource:text];
    if (script == nil)
      return ScriptFailure{true, "NSAppleScript init failed"};
    NSDictionary* error = nil;
    (void)[script executeAndReturnError:&error];
    if (error != nil)
      return ScriptFailure{false, failure_text(error)};
    return std::nullopt;
  }
};

}  // namespace

std::unique_ptr<ScriptRunner> make_applescript_runner() {
  return std::make_unique<AppleScriptRunner>();
}

}  // namespace talvane
