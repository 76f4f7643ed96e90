#include "core/local_server/server_supervisor.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/log_capture.h"

namespace talvane {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::LogCapture;

// What one started fake server does; the test moves it along.
struct ChildScript {
  std::atomic<ChildState> state{ChildState::Starting};
  std::atomic<int> stops{0};
  std::string ending = "exit status 1";
};

class FakeChild final : public ServerChild {
 public:
  explicit FakeChild(std::shared_ptr<ChildScript> script) : script_(std::move(script)) {}
  ChildState wait(std::chrono::milliseconds) override {
    std::this_thread::sleep_for(1ms);
    return script_->state;
  }
  std::string ending() const override { return script_->ending; }
  void stop() override {
    ++script_->stops;
    script_->state = ChildState::Ended;
  }

 private:
  std::shared_ptr<ChildScript> script_;
};

class FakeHost final : public ServerHost {
 public:
  PortHolder probe(std::uint16_t) override {
    std::lock_guard lock(mutex_);
    ++probes_;
    if (holders_.empty())
      return PortHolder::Nobody;
    const PortHolder holder = holders_.front();
    if (holders_.size() > 1)
      holders_.pop_front();
    return holder;
  }
  Result<std::unique_ptr<ServerChild>> start(const BundledServer& server) override {
    std::lock_guard lock(mutex_);
    started_ports_.push_back(server.port);
    if (fail_starts_ > 0) {
      --fail_starts_;
      return Error("no such file");
    }
    children_.push_back(std::make_shared<ChildScript>());
    return std::unique_ptr<ServerChild>(std::make_unique<FakeChild>(children_.back()));
  }

  // The answers of the next probes; the last one stays.
  void answer(std::deque<PortHolder> holders) {
    std::lock_guard lock(mutex_);
    holders_ = std::move(holders);
  }
  void fail_next_starts(int count) {
    std::lock_guard lock(mutex_);
    fail_starts_ = count;
  }
  std::size_t starts() {
    std::lock_guard lock(mutex_);
    return started_ports_.size();
  }
  std::vector<std::uint16_t> started_ports() {
    std::lock_guard lock(mutex_);
    return started_ports_;
  }
  int probes() {
    std::lock_guard lock(mutex_);
    return probes_;
  }
  std::shared_ptr<ChildScript> child(std::size_t index) {
    std::lock_guard lock(mutex_);
    return index < children_.size() ? children_[index] : nullptr;
  }

 private:
  std::mutex mutex_;
  std::deque<PortHolder> holders_;
  int fail_starts_ = 0;
  int probes_ = 0;
  std::vector<std::uint16_t> started_ports_;
  std::vector<std::shared_ptr<ChildScript>> children_;
};

// Polls until `done` holds; the limit only keeps a broken build from hanging.
template <class Condition>
bool eventually(Condition done) {
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up)
      return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

constexpr SupervisorTiming kQuick{.first_pause = 10ms,
                                  .longest_pause = 40ms,
                                  .steady_run = 1h,
                                  .child_check = 1ms,
                                  .recheck = 5ms};

class Supervisor : public ::testing::Test {
 protected:
  std::optional<BundledServer> wanted() {
    std::lock_guard lock(mutex_);
    return wanted_;
  }
  void want(std::optional<BundledServer> server) {
    std::lock_guard lock(mutex_);
    wanted_ = std::move(server);
  }
  std::vector<std::string> told() {
    std::lock_guard lock(mutex_);
    return told_;
  }
  bool logged(const std::string& line) { return log.contains(line); }
  std::size_t count_lines(std::string_view prefix) { return log.lines(prefix).size(); }

  LogCapture log;
  FakeHost host;
  std::mutex mutex_;
  std::optional<BundledServer> wanted_ =
      BundledServer{"/opt/talvane-server", 8800, "/home/u/server-token", "/home/u/server.log"};
  std::vector<std::string> told_;
  ServerSupervisor supervisor{host, [this] { return wanted(); },
                              [this](const std::string& text) {
                                std::lock_guard lock(mutex_);
                                told_.push_back(text);
                              },
                              kQuick};
};

TEST_F(Supervisor, StartsTheServerWhenNothingAnswersAndStopsItAtTheEnd) {
  supervisor.start();
  ASSERT_TRUE(eventually([&] { return host.child(0) != nullptr; }));
  host.child(0)->state = ChildState::Listening;
  EXPECT_TRUE(eventually(
      [&] { return logged("talvane_helper::macos info talvane-server listening on port 8800"); }));
  supervisor.stop();
  EXPECT_EQ(host.child(0)->stops, 1);
  EXPECT_EQ(host.starts(), 1U) << "a listening server is left alone";
  EXPECT_TRUE(logged("talvane_helper::macos info talvane-server stopped"));
  EXPECT_THAT(told(), ::testing::IsEmpty());
}

TEST_F(Supervisor, RestartsAServerThatEndsWithAPauseThatDoublesUpToTheLongest) {
  host.fail_next_starts(1);
  supervisor.start();
  // A failed start, then servers that end: before listening, after listening, and so on.
  for (std::size_t i = 0; i < 4; ++i) {
    ASSERT_TRUE(eventually([&] { return host.child(i) != nullptr; })) << i;
    if (i % 2 == 1)
      host.child(i)->state = ChildState::Listening;
    // Each listening server is seen listening before it ends.
    ASSERT_TRUE(eventually([&] {
      return count_lines("talvane_helper::macos info talvane-server listening on port 8800") ==
             (i + 1) / 2;
    }));
    host.child(i)->state = ChildState::Ended;
  }
  ASSERT_TRUE(eventually([&] { return host.starts() >= 6; }));
  supervisor.stop();
  const std::string tail = ", its log: /home/u/server.log";
  EXPECT_THAT(
      log.lines("talvane_helper::macos error"),
      ElementsAre("talvane_helper::macos error cannot start talvane-server: no such file; trying "
                  "again in 0.01 s"));
  const auto warnings = log.lines("talvane_helper::macos warning");
  ASSERT_GE(warnings.size(), 4U);
  EXPECT_EQ(warnings[0],
            "talvane_helper::macos warning talvane-server ended before it listened "
            "(exit status 1); starting it again in 0.02 s" +
                tail);
  EXPECT_EQ(warnings[1],
            "talvane_helper::macos warning talvane-server stopped unexpectedly "
            "(exit status 1); starting it again in 0.04 s" +
                tail);
  EXPECT_EQ(warnings[2],
            "talvane_helper::macos warning talvane-server ended before it listened "
            "(exit status 1); starting it again in 0.04 s" +
                tail);
  EXPECT_EQ(warnings[3],
            "talvane_helper::macos warning talvane-server stopped unexpectedly "
            "(exit status 1); starting it again in 0.04 s" +
                tail);
}

TEST_F(Supervisor, AnotherProgramOnThePortIsToldOnceAndTheServerStartsOnceThePortIsFree) {
  host.answer({PortHolder::OtherProgram, PortHolder::OtherProgram, PortHolder::OtherProgram,
               PortHolder::Nobody});
  supervisor.start();
  ASSERT_TRUE(eventually([&] { return host.starts() == 1; }));
  supervisor.stop();
  EXPECT_GE(host.probes(), 4);
  EXPECT_THAT(told(), ElementsAre("Port 8800 busy"));
  EXPECT_THAT(log.lines("talvane_helper::macos error"),
              ElementsAre("talvane_helper::macos error port 8800 is held by another program: the "
                          "bundled talvane-server cannot start there; free the port or choose "
                          "another server in the settings"));
}

TEST_F(Supervisor, OurServerAlreadyAnsweringIsUsedUntilItGoesAway) {
  host.answer({PortHolder::OurServer, PortHolder::OurServer, PortHolder::OurServer});
  supervisor.start();
  ASSERT_TRUE(eventually([&] { return host.probes() >= 3; }));
  EXPECT_EQ(host.starts(), 0U);
  host.answer({PortHolder::Nobody});
  ASSERT_TRUE(eventually([&] { return host.starts() == 1; }));
  supervisor.stop();
  EXPECT_EQ(count_lines("talvane_helper::macos info a talvane-server already answers on port 8800"),
            1U);
  EXPECT_THAT(told(), ::testing::IsEmpty());
}

TEST_F(Supervisor, FollowsTheConfigurationAwayFromTheBundledServerAndBack) {
  want(std::nullopt);
  supervisor.start();
  ASSERT_TRUE(eventually([&] { return host.probes() == 0; }));
  want(BundledServer{"/opt/talvane-server", 9000, "/t", "/l"});
  supervisor.reconsider();
  ASSERT_TRUE(eventually([&] { return host.child(0) != nullptr; }));
  host.child(0)->state = ChildState::Listening;

  // Another server chosen in the settings: ours goes.
  want(std::nullopt);
  supervisor.reconsider();
  ASSERT_TRUE(eventually([&] { return host.child(0)->stops == 1; }));
  EXPECT_TRUE(
      logged("talvane_helper::macos info the configuration no longer names the bundled "
             "server on port 9000; stopping it"));

  // A new port: a server there.
  want(BundledServer{"/opt/talvane-server", 9001, "/t", "/l"});
  supervisor.reconsider();
  ASSERT_TRUE(eventually([&] { return host.child(1) != nullptr; }));
  supervisor.stop();
  EXPECT_THAT(host.started_ports(), ElementsAre(9000, 9001));
  EXPECT_EQ(host.child(1)->stops, 1);
  EXPECT_THAT(log.lines("talvane_helper::macos warning"), ::testing::IsEmpty())
      << "a server stopped on purpose is no failure";
}

TEST_F(Supervisor, StopsWhileTheServerIsStillLoading) {
  supervisor.start();
  ASSERT_TRUE(eventually([&] { return host.child(0) != nullptr; }));
  supervisor.stop();
  EXPECT_EQ(host.child(0)->stops, 1);
  EXPECT_EQ(host.starts(), 1U);
}

}  // namespace
}  // namespace talvane
