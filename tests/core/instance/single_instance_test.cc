// The lock and the request of a second start, in a temporary folder; other processes are real
// ones, started by the test.
#include "core/instance/single_instance.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/log_capture.h"
#include "fakes/timeline.h"

extern char** environ;

namespace talvane {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

class InstanceTest : public ::testing::Test {
 protected:
  InstanceTest() {
    std::string pattern = (fs::temp_directory_path() / "talvane-instance-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("mkdtemp");
    folder_ = pattern;
  }
  ~InstanceTest() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  fs::path lock_file() const { return folder_ / "talvane-helper.lock"; }
  fs::path socket() const { return folder_ / "talvane-helper.sock"; }
  std::function<void(InstanceRequest)> record_requests() {
    return [this](InstanceRequest request) {
      timeline_.record(request == InstanceRequest::ShowSettings
                           ? "show settings"
                           : std::string(request_line(request)));
    };
  }

  fs::path folder_;
  testing::Timeline timeline_;
};

TEST_F(InstanceTest, TheLockHasOneHolderAtATime) {
  auto first = InstanceLock::take(lock_file());
  ASSERT_TRUE(first.ok()) << first.error().to_string();
  ASSERT_TRUE(first->has_value());
  EXPECT_EQ(fs::status(lock_file()).permissions(), fs::perms(0600));

  const auto second = InstanceLock::take(lock_file());
  ASSERT_TRUE(second.ok()) << second.error().to_string();
  EXPECT_FALSE(second->has_value());

  first->reset();
  const auto third = InstanceLock::take(lock_file());
  ASSERT_TRUE(third.ok());
  EXPECT_TRUE(third->has_value());
}

TEST_F(InstanceTest, TheLockCannotBeTakenWhereNoFileCanBe) {
  const auto taken = InstanceLock::take(folder_ / "missing" / "talvane-helper.lock");
  ASSERT_FALSE(taken.ok());
  EXPECT_NE(taken.error().to_string().find("No such file or directory"), std::string::npos);
}

pid_t spawn(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  for (const auto& arg : command)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
    return -1;
  return pid;
}

void end(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

TEST_F(InstanceTest, TheLockDiesWithItsHolderAndIsNotInheritedByItsChildren) {
  // A child started while the lock is held, the plain way that inherits every descriptor
  // not marked close-on-exec, outlives the lock's release.
  auto held = InstanceLock::take(lock_file());
  ASSERT_TRUE(held.ok() && held->has_value());
  const pid_t child = spawn({"sleep", "60"});
  ASSERT_GT(child, 0);
  held->reset();
  auto after_release = InstanceLock::take(lock_file());
  end(child);
  ASSERT_TRUE(after_release.ok());
  EXPECT_TRUE(after_release->has_value()) << "a child kept the lock";
  after_release->reset();

  // Another process holds it until it is killed.
  const std::string path = lock_file().string();
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
    if (fd >= 0 && ::flock(fd, LOCK_EX) == 0)
      ::pause();
    ::_exit(1);
  }
  bool seen_held = false;
  for (int tries = 0; tries < 500 && !seen_held; ++tries) {
    const auto probe = InstanceLock::take(lock_file());
    seen_held = probe.ok() && !probe->has_value();
    if (!seen_held)
      std::this_thread::sleep_for(milliseconds(10));
  }
  end(holder);
  EXPECT_TRUE(seen_held);
  const auto after_death = InstanceLock::take(lock_file());
  ASSERT_TRUE(after_death.ok());
  EXPECT_TRUE(after_death->has_value());
}

TEST_F(InstanceTest, ASecondStartAsksTheFirstForItsSettingsWindow) {
  const testing::LogCapture log;
  InstanceClaim first = claim_instance(folder_, record_requests());
  ASSERT_FALSE(first.another_running);
  ASSERT_TRUE(first.lock.has_value());
  ASSERT_NE(first.listener, nullptr);
  EXPECT_EQ(fs::status(socket()).permissions(), fs::perms(0600));

  for (int start = 1; start <= 2; ++start) {
    const InstanceClaim later = claim_instance(folder_, record_requests());
    EXPECT_TRUE(later.another_running);
    EXPECT_FALSE(later.lock.has_value());
    EXPECT_EQ(later.listener, nullptr);
    EXPECT_TRUE(timeline_.wait_for("show settings", static_cast<std::size_t>(start)));
  }
  // Each side logs once per request, in either order.
  std::vector<std::string> lines = log.lines("talvane_helper ");
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "talvane_helper info already running; asked it to open its settings window",
                       "talvane_helper info already running; asked it to open its settings window",
                       "talvane_helper info another start asked for the settings window",
                       "talvane_helper info another start asked for the settings window"}));

  // Once the first is gone, the next start is the first again.
  first = InstanceClaim{};
  EXPECT_FALSE(fs::exists(socket()));
  const InstanceClaim next = claim_instance(folder_, record_requests());
  EXPECT_FALSE(next.another_running);
  EXPECT_NE(next.listener, nullptr);
}

TEST_F(InstanceTest, CommandsReachTheRunningInstanceInOrderAndFailWhenNoneRuns) {
  const testing::LogCapture log;
  {
    const InstanceClaim first = claim_instance(folder_, record_requests());
    ASSERT_NE(first.listener, nullptr);
    for (const InstanceRequest request :
         {InstanceRequest::Start, InstanceRequest::Stop, InstanceRequest::Toggle,
          InstanceRequest::Cancel, InstanceRequest::Retry, InstanceRequest::PasteLast}) {
      const Status sent = send_to_running_instance(folder_, request);
      EXPECT_TRUE(sent.ok()) << sent.error().to_string();
    }
    EXPECT_TRUE(timeline_.wait_for("paste-last"));
    EXPECT_EQ(timeline_.events(), (std::vector<std::string>{"start", "stop", "toggle", "cancel",
                                                            "retry", "paste-last"}));
    EXPECT_EQ(log.lines("talvane_helper info another start asked to ").size(), 6u);
  }
  // Gone: the command fails at once, saying so, and takes no lock on its own.
  const Status sent = send_to_running_instance(folder_, InstanceRequest::Start);
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error().outermost(), "no running talvane-helper took the command");
  const auto lock = InstanceLock::take(lock_file());
  ASSERT_TRUE(lock.ok());
  EXPECT_TRUE(lock->has_value());
  EXPECT_EQ(timeline_.events().size(), 6u);
}

TEST_F(InstanceTest, AStaleSocketFileIsReplaced) {
  for (const bool dead_socket : {false, true}) {
    SCOPED_TRACE(dead_socket ? "socket of a dead instance" : "plain file");
    if (dead_socket) {
      // Bound and closed: connecting is refused.
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strcpy(address.sun_path, socket().c_str());
      ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
      ::close(fd);
    } else {
      std::ofstream(socket()) << "left over";
    }
    {
      const InstanceClaim first = claim_instance(folder_, record_requests());
      ASSERT_NE(first.listener, nullptr);
      EXPECT_TRUE(
          ask_running_instance(socket(), InstanceRequest::ShowSettings, milliseconds(5000)).ok());
    }
    timeline_.clear();
  }
}

TEST_F(InstanceTest, AHolderThatDoesNotListenLeavesTheSecondStartToEndAnyway) {
  const testing::LogCapture log;
  auto held = InstanceLock::take(lock_file());
  ASSERT_TRUE(held.ok() && held->has_value());
  const InstanceClaim later = claim_instance(folder_, record_requests());
  EXPECT_TRUE(later.another_running);
  const auto warnings = log.lines("talvane_helper warning already running; could not ask it");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find(socket().string()), std::string::npos) << warnings[0];
}

TEST_F(InstanceTest, WaitsForAFirstInstanceThatIsAboutToListen) {
  auto held = InstanceLock::take(lock_file());
  ASSERT_TRUE(held.ok() && held->has_value());
  std::unique_ptr<InstanceListener> listener;
  std::thread late([&] {
    std::this_thread::sleep_for(milliseconds(300));
    listener = InstanceListener::start(socket(), record_requests()).value();
  });
  const Status asked =
      ask_running_instance(socket(), InstanceRequest::ShowSettings, milliseconds(20000));
  late.join();
  EXPECT_TRUE(asked.ok()) << asked.error().to_string();
  EXPECT_TRUE(timeline_.wait_for("show settings"));
}

// Connects, says `request`, and returns what the listener answered before closing.
std::string converse(const fs::path& socket, const std::string& request) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socket.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return "(no connection)";
  }
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  std::string answer;
  char c = 0;
  while (::recv(fd, &c, 1, 0) == 1)
    answer += c;
  ::close(fd);
  return answer;
}

TEST_F(InstanceTest, OnlyTheExactRequestOpensTheWindow) {
  const testing::LogCapture log;
  const InstanceClaim first = claim_instance(folder_, record_requests());
  ASSERT_NE(first.listener, nullptr);
  for (const std::string& bad :
       std::vector<std::string>{"show-settings-now\n", "quit\n", std::string(100, 'x') + "\n",
                                std::string("show-settings")}) {
    EXPECT_EQ(converse(socket(), bad), "") << bad;
  }
  EXPECT_EQ(converse(socket(), "show-settings\n"), "ok\n");
  EXPECT_TRUE(timeline_.wait_for("show settings"));
  EXPECT_EQ(timeline_.events(), std::vector<std::string>{"show settings"});
  EXPECT_EQ(log.lines("talvane_helper warning one instance: ignored a malformed request").size(),
            4u);
}

TEST_F(InstanceTest, AnotherUserCannotAsk) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to act as another user";
  const testing::LogCapture log;
  const InstanceClaim first = claim_instance(folder_, record_requests());
  ASSERT_NE(first.listener, nullptr);
  fs::permissions(folder_, fs::perms(0755));

  struct Case {
    std::string name;
    fs::perms socket_mode;
  };
  for (const auto& c : {Case{"owner-only socket", fs::perms(0600)},
                        Case{"socket opened to all", fs::perms(0666)}}) {
    SCOPED_TRACE(c.name);
    fs::permissions(socket(), c.socket_mode);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0)
        ::_exit(2);
      ::_exit(ask_running_instance(socket(), InstanceRequest::ShowSettings, milliseconds(2000)).ok()
                  ? 0
                  : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
  }
  // The listener may log after the child has already given up.
  const std::string refused =
      "talvane_helper warning one instance: refused a request from another user";
  for (int tries = 0; tries < 1000 && log.lines(refused).empty(); ++tries)
    std::this_thread::sleep_for(milliseconds(10));
  EXPECT_EQ(log.lines(refused).size(), 1u);
  EXPECT_TRUE(timeline_.events().empty());
}

TEST(InstanceFolderTest, TheRuntimeFolderWhenItIsAbsoluteElseTheStateFolder) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  const std::optional<std::string> old = saved ? std::optional<std::string>(saved) : std::nullopt;
  setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
  EXPECT_EQ(instance_folder(), fs::path("/run/user/4242"));
  setenv("XDG_RUNTIME_DIR", "run/user", 1);
  const fs::path state = instance_folder();
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(instance_folder(), state);
  EXPECT_EQ(state.filename(), "talvane");
  if (old)
    setenv("XDG_RUNTIME_DIR", old->c_str(), 1);
}

}  // namespace
}  // namespace talvane
