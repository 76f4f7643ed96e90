// The recording overlay as the rest of the program uses it: a shared handle whose operations
// may be called from any thread and are carried out on the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/main_queue.h"
#include "platform/overlay_view.h"

namespace talvane {

class Overlay {
 public:
  // Main thread. Takes the view over; `queue` must outlive every copy of the handle. Copies
  // share the view. Whichever thread drops the last copy, the view is destroyed on the main
  // thread (handed over synchronously when that happens elsewhere), so the last copy must not
  // be dropped off the main thread while the main thread waits for that thread.
  Overlay(MainQueue& queue, std::unique_ptr<OverlayView> view);

  // Every operation supersedes the timers of earlier flashes: a flash's hide happens only when
  // nothing was shown or hidden after it, so it never takes down a newer text.

  // Shows `text` and leaves it up. Returns at once.
  void set(std::string text) const;
  // Hides the overlay. Returns at once.
  void hide() const;
  // Shows `text`, and hides the overlay `ms` milliseconds later on a short thread of its own,
  // unless a newer operation came first.
  void flash_ms(std::string text, std::uint64_t ms) const;
  // Hides the overlay and returns once it is hidden: directly on the main thread, otherwise
  // by waiting for the main thread.
  void hide_sync() const;

 private:
  struct Shared;
  // Shows `text` and returns the number of that change, which a flash's timer compares with
  // the latest one.
  std::uint64_t show(std::string text) const;
  std::shared_ptr<Shared> shared_;
};

}  // namespace talvane
