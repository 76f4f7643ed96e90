#include <atomic>
#include <string>
#include <utility>

#import <AppKit/AppKit.h>

#include "platform/macos/desktop_services.h"
#include "platform/macos/ns_text.h"

namespace talvane {
namespace {

// The pasteboard's change count after our last write, or -1 before one.
Status set_on_main_thread(const std::string& text, std::atomic<NSInteger>& written) {
  NSPasteboard* pasteboard = [NSPasteboard generalPasteboard];
  if (pasteboard == nil)
    return Error("no general pasteboard").context("clipboard");
  NSString* value = ns_string_or_nil(text);
  if (value == nil)
    return Error("the text is not UTF-8").context("set clipboard");
  [pasteboard clearContents];
  if (![pasteboard setString:value forType:NSPasteboardTypeString])
    return Error("the pasteboard refused the text").context("set clipboard");
  written.store([pasteboard changeCount]);
  return {};
}

class PasteboardClipboard final : public Clipboard {
 public:
  explicit PasteboardClipboard(MainQueue& main_queue) : main_queue_(main_queue) {}

  Status set_text(const std::string& text) override {
    Status result;
    main_queue_.run_sync([&] { result = set_on_main_thread(text, written_); });
    return result;
  }

  // Any write by another application raises the pasteboard's change count. AppKit does not
  // make NSPasteboard safe to share between threads, and the main thread reads the same shared
  // pasteboard, so the worker's look is taken there too.
  bool holds_last_text() override {
    const NSInteger written = written_.load();
    if (written < 0)
      return false;
    NSInteger now = -1;
    main_queue_.run_sync([&] { now = [[NSPasteboard generalPasteboard] changeCount]; });
    return now == written;
  }

  std::optional<std::string> text() override {
    NSPasteboard* pasteboard = [NSPasteboard generalPasteboard];
    // The modern UTF-8 type first, then the type older applications still write.
    NSString* value = [pasteboard stringForType:@"public.utf8-plain-text"];
    if (value == nil)
      value = [pasteboard stringForType:@"NSStringPboardType"];
    if (value == nil)
      return std::nullopt;
    const char* bytes = [value UTF8String];
    if (bytes == nullptr)
      return std::nullopt;
    return std::string(bytes);
  }

 private:
  MainQueue& main_queue_;
  std::atomic<NSInteger> written_{-1};
};

}  // namespace

std::unique_ptr<Clipboard> make_pasteboard_clipboard(MainQueue& main_queue) {
  return std::make_unique<PasteboardClipboard>(main_queue);
}

}  // namespace talvane
