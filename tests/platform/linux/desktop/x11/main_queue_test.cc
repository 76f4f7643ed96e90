// The main queue on the Qt event loop: order, blocking hand-over, and the main thread itself.
#include "platform/linux/main_queue_qt.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "event_loop.h"

namespace talvane {
namespace {

using testing::spin_until;

TEST(QtMainQueue, PostsFromOneThreadRunOnTheMainThreadInOrder) {
  QtMainQueue queue;
  ASSERT_TRUE(queue.is_main_thread());
  const auto main_id = std::this_thread::get_id();
  std::vector<int> order;  // touched on the main thread only
  std::atomic<bool> off_main{false};
  std::thread poster([&] {
    EXPECT_FALSE(queue.is_main_thread());
    for (int i = 0; i < 200; ++i) {
      queue.post([&, i] {
        if (std::this_thread::get_id() != main_id)
          off_main = true;
        order.push_back(i);
      });
    }
  });
  poster.join();
  ASSERT_TRUE(spin_until([&] { return order.size() == 200; }));
  EXPECT_FALSE(off_main.load());
  for (int i = 0; i < 200; ++i)
    ASSERT_EQ(order[static_cast<std::size_t>(i)], i);
}

TEST(QtMainQueue, RunSyncReturnsOnlyAfterTheWorkRanOnTheMainThread) {
  QtMainQueue queue;
  const auto main_id = std::this_thread::get_id();
  std::atomic<bool> returned{false};
  std::thread::id ran_on;
  int value = 0;
  std::thread worker([&] {
    queue.run_sync([&] {
      ran_on = std::this_thread::get_id();
      value = 7;
    });
    EXPECT_EQ(value, 7);  // visible to the caller as soon as run_sync returns
    returned = true;
  });
  // The worker cannot finish before the main loop turns.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned.load());
  ASSERT_TRUE(spin_until([&] { return returned.load(); }));
  worker.join();
  EXPECT_EQ(ran_on, main_id);
}

TEST(QtMainQueue, RunSyncAfterEarlierPostsRunsAfterThem) {
  QtMainQueue queue;
  std::vector<int> order;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    queue.post([&] { order.push_back(1); });
    queue.run_sync([&] { order.push_back(2); });
    done = true;
  });
  ASSERT_TRUE(spin_until([&] { return done.load(); }));
  worker.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(QtMainQueue, RunSyncOnTheMainThreadRunsInPlaceInsteadOfDeadlocking) {
  QtMainQueue queue;
  bool ran = false;
  queue.run_sync([&] { ran = true; });
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace talvane
