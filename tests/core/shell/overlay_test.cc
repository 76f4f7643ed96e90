#include "core/shell/overlay.h"

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

TEST_F(OverlayTest, AFlashHidesOnTime) {
  const Overlay overlay = make_overlay();
  overlay.flash_ms("Mic failed", 900);
  const auto shown = timeline_.wait_for("overlay: Mic failed");
  const auto hidden = timeline_.wait_for("overlay hidden");
  ASSERT_TRUE(shown && hidden);
  EXPECT_GE(testing::ms_between(*shown, *hidden), 850);
  EXPECT_EQ(hidden->thread, queue_.main_thread_id());
}

// Any later change supersedes a flash's timer, so an old timer never takes down a newer text
// (a "Mic failed" timer hiding "Transcribing…", an outcome's timer hiding the next
// "Listening…"). The steps run 50 ms apart; the superseded flashes last 300 ms, and the
// overlay is looked at 600 ms after the last step, when every timer has run.
TEST(OverlayTimers, ALaterChangeSupersedesEveryOlderTimer) {
  enum class Op { Set, Flash, Hide, HideSync };
  struct Step {
    Op op;
    const char* text = "";
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {"a set after a flash stays up",
       {{Op::Flash, "Mic failed"}, {Op::Set, "Transcribing…"}},
       {"overlay: Mic failed", "overlay: Transcribing…"}},
      {"only the newest of two flashes hides, once",
       {{Op::Flash, "Copied"}, {Op::Flash, "Mic failed"}},
       {"overlay: Copied", "overlay: Mic failed", "overlay hidden"}},
      {"a flash's timer is gone after a hide, for the text shown next",
       {{Op::Flash, "Pasted"}, {Op::Hide}, {Op::Set, "Listening…"}},
       {"overlay: Pasted", "overlay hidden", "overlay: Listening…"}},
      {"and after a waited-for hide",
       {{Op::Flash, "Pasted"}, {Op::HideSync}, {Op::Set, "Listening…"}},
       {"overlay: Pasted", "overlay hidden", "overlay: Listening…"}},
      {"a flash after a set still hides",
       {{Op::Set, "Listening…"}, {Op::Flash, "Mic failed"}},
       {"overlay: Listening…", "overlay: Mic failed", "overlay hidden"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Timeline timeline;
    testing::FakeMainQueue queue;
    {
      std::optional<Overlay> overlay;
      queue.run_sync(
          [&] { overlay.emplace(queue, std::make_unique<testing::FakeOverlayView>(timeline)); });
      for (const Step& step : c.steps) {
        switch (step.op) {
          case Op::Set:
            overlay->set(step.text);
            break;
          case Op::Flash:
            overlay->flash_ms(step.text, 300);
            break;
          case Op::Hide:
            overlay->hide();
            break;
          case Op::HideSync:
            overlay->hide_sync();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(600));
      queue.drain();
      EXPECT_EQ(timeline.events("overlay"), c.shown);
    }
    // The timers' threads hold the view until they are done.
    EXPECT_TRUE(timeline.wait_for("overlay view destroyed").has_value());
  }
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
