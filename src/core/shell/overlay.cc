#include "core/shell/overlay.h"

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

  MainQueue& queue;
  std::unique_ptr<OverlayView> view;  // touched on the main thread only
};

Overlay::Overlay(MainQueue& queue, std::unique_ptr<OverlayView> view)
    : shared_(std::make_shared<Shared>(queue, std::move(view))) {}

void Overlay::set(std::string text) const {
  shared_->queue.post(
      [shared = shared_, text = std::move(text)] { shared->view->show_text(text); });
}

void Overlay::hide() const {
  shared_->queue.post([shared = shared_] { shared->view->hide(); });
}

void Overlay::flash_ms(std::string text, std::uint64_t ms) const {
  set(std::move(text));
  try {
    std::thread([overlay = *this, ms] {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      overlay.hide();
    }).detach();
  } catch (const std::system_error& error) {
    // Without its timer the message would stay up until the next recording; hide it now.
    logger(kLogShell)->warn("overlay timer: {}", error.what());
    hide();
  }
}

void Overlay::hide_sync() const {
  if (shared_->queue.is_main_thread()) {
    shared_->view->hide();
  } else {
    shared_->queue.run_sync([&view = *shared_->view] { view.hide(); });
  }
}

}  // namespace talvane
