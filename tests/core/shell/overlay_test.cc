#include "core/shell/overlay.h"

#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "fakes/fake_main_queue.h"
#include "fakes/fake_overlay_view.h"
#include "fakes/timeline.h"

namespace talvane {
namespace {

using testing::Timeline;
using testing::TimelineEntry;

class OverlayTest : public ::testing::Test {
 protected:
  // Made on the main thread, as the application does.
  Overlay make_overlay() {
    std::optional<Overlay> made;
    queue_.run_sync(
        [&] { made.emplace(queue_, std::make_unique<testing::FakeOverlayView>(timeline_)); });
    return *made;
  }

  // Every copy must be gone, timers included, before the main thread ends.
  void TearDown() override {
    EXPECT_TRUE(timeline_.wait_for("overlay view destroyed").has_value());
  }

  Timeline timeline_;
  testing::FakeMainQueue queue_;
};

TEST_F(OverlayTest, ChangesHappenOnTheMainThreadInTheOrderMade) {
  {
    const Overlay overlay = make_overlay();
    overlay.set("Listening…");
    overlay.set("Transcribing…");
    overlay.hide();
    overlay.set("Copied");
    queue_.drain();
  }
  EXPECT_EQ(
      timeline_.events("overlay"),
      (std::vector<std::string>{"overlay: Listening…", "overlay: Transcribing…", "overlay hidden",
                                "overlay: Copied", "overlay view destroyed"}));
  for (const auto& entry : timeline_.entries()) {
    EXPECT_EQ(entry.thread, queue_.main_thread_id()) << entry.what;
  }
}

TEST_F(OverlayTest, AFlashHidesOnTimeEvenAfterALaterSet) {
  const Overlay overlay = make_overlay();
  overlay.flash_ms("Mic failed", 900);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  overlay.set("Listening…");
  const auto shown = timeline_.wait_for("overlay: Mic failed");
  const auto hidden = timeline_.wait_for("overlay hidden");
  ASSERT_TRUE(shown && hidden);
  EXPECT_GE(testing::ms_between(*shown, *hidden), 850);
  EXPECT_LT(testing::ms_between(*shown, *hidden), 900 + 1500);
  // The flash's hide took the later text down with it: no cancellation.
  EXPECT_EQ(
      timeline_.events("overlay"),
      (std::vector<std::string>{"overlay: Mic failed", "overlay: Listening…", "overlay hidden"}));
  EXPECT_EQ(hidden->thread, queue_.main_thread_id());
}

TEST_F(OverlayTest, HideSyncIsDoneWhenItReturns) {
  const Overlay overlay = make_overlay();
  overlay.set("Listening…");
  // From another thread: it waits for the main thread.
  overlay.hide_sync();
  EXPECT_EQ(timeline_.events("overlay"),
            (std::vector<std::string>{"overlay: Listening…", "overlay hidden"}));
  // On the main thread it hides directly; the fake queue fails the test if it waited on itself.
  std::promise<std::size_t> hidden_count;
  queue_.post([&] {
    overlay.hide_sync();
    hidden_count.set_value(timeline_.events("overlay hidden").size());
  });
  auto done = hidden_count.get_future();
  ASSERT_EQ(done.wait_for(Timeline::kPatience), std::future_status::ready);
  EXPECT_EQ(done.get(), 2u);
}

TEST_F(OverlayTest, TheLastCopyIsReleasedOnTheMainThread) {
  std::optional<Overlay> overlay = make_overlay();
  overlay->set("Pasted");
  queue_.drain();  // so that no queued work holds a copy any more
  std::thread elsewhere([moved = std::move(*overlay)] {});
  overlay.reset();
  elsewhere.join();  // the thread's copy, the last one, went with it
  const auto destroyed = timeline_.find("overlay view destroyed");
  ASSERT_TRUE(destroyed.has_value()) << "the release off the main thread must be synchronous";
  EXPECT_EQ(destroyed->thread, queue_.main_thread_id());
  EXPECT_EQ(timeline_.events("overlay"),
            (std::vector<std::string>{"overlay: Pasted", "overlay view destroyed"}));
}

}  // namespace
}  // namespace talvane
