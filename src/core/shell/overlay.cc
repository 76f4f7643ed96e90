#include "core/shell/overlay.h"

#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>
#include <utility>

#include "core/log/log.h"

namespace talvane {

struct Overlay::Shared {
  Shared(MainQueue& main_queue, std::unique_ptr<OverlayView> overlay_view)
      : queue(main_queue), view(std::move(overlay_view)) {}

  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  // User-interface objects may only be destroyed on the main thread.
  ~Shared() {
    if (queue.is_main_thread()) {
      view.reset();
    } else {
      queue.run_sync([this] { view.reset(); });
    }
  }

  // Numbers each change when it is asked for. A flash's timer hides only when no change was
  // asked for after its own: counted at the call, compared on the main thread, so a newer
  // text that is still on its way to the main queue already wins.
  std::uint64_t next_change() { return changes.fetch_add(1, std::memory_order_acq_rel) + 1; }

  MainQueue& queue;
  std::unique_ptr<OverlayView> view;  // touched on the main thread only
  std::atomic<std::uint64_t> changes{0};
};

Overlay::Overlay(MainQueue& queue, std::unique_ptr<OverlayView> view)
    : shared_(std::make_shared<Shared>(queue, std::move(view))) {}

std::uint64_t Overlay::show(std::string text) const {
  const std::uint64_t change = shared_->next_change();
  shared_->queue.post(
      [shared = shared_, text = std::move(text)] { shared->view->show_text(text); });
  return change;
}

void Overlay::set(std::string text) const {
  (void)show(std::move(text));
}

void Overlay::hide() const {
  (void)shared_->next_change();
  shared_->queue.post([shared = shared_] { shared->view->hide(); });
}

void Overlay::flash_ms(std::string text, std::uint64_t ms) const {
  const std::uint64_t change = show(std::move(text));
  try {
    std::thread([shared = shared_, change, ms] {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      shared->queue.post([shared, change] {
        if (shared->changes.load(std::memory_order_acquire) == change)
          shared->view->hide();
      });
    }).detach();
  } catch (const std::system_error& error) {
    // Without its timer the message would stay up until the next recording; hide it now.
    logger(kLogShell)->warn("overlay timer: {}", error.what());
    hide();
  }
}

void Overlay::hide_sync() const {
  (void)shared_->next_change();
  if (shared_->queue.is_main_thread()) {
    shared_->view->hide();
  } else {
    shared_->queue.run_sync([&view = *shared_->view] { view.hide(); });
  }
}

}  // namespace talvane
