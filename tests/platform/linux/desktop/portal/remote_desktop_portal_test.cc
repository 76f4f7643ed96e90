// The paste keys through the RemoteDesktop portal, against the tests' own portal on the private
// session bus this suite runs on: the keyboard asked for once and restored with the kept token,
// the chord's keysyms in order, and a paste reported only when the portal took every key.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>

#include "fake_portal_process.h"
#include "fakes/fake_program_runner.h"
#include "fakes/timeline.h"
#include "platform/linux/desktop_portal.h"
#include "platform/linux/key_events_remote_desktop.h"
#include "platform/linux/remote_desktop_portal.h"
#include "platform/linux/workspace_wayland.h"

namespace talvane {
namespace {

std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class RemoteDesktopPaste : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("SWAYSOCK");  // no window known: Ctrl+V
    dir_ = std::filesystem::temp_directory_path() /
           ("talvane-portal-test-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    token_file_ = dir_ / "state" / "remote-desktop-token";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The portal session as the application opens it, once the user's answer has arrived.
  std::unique_ptr<RemoteDesktopKeyEvents> open_allowed(FakePortal& fake) {
    std::filesystem::remove(token_file_);
    EXPECT_TRUE(portal_offers(kRemoteDesktopInterface));
    auto portal = RemoteDesktopPortal::open(token_file_);
    EXPECT_NE(portal, nullptr);
    if (!portal)
      return nullptr;
    // The token is kept in the same step that lets keys through.
    EXPECT_TRUE(wait_for([&] { return std::filesystem::exists(token_file_); }));
    EXPECT_TRUE(fake.has("started restore_token=" + read_text(token_file_)));
    return std::make_unique<RemoteDesktopKeyEvents>(std::move(portal), workspace_);
  }

  // The paste sequence as delivery posts it, from a thread of its own as the worker does.
  static bool paste(KeyEvents& events) {
    return std::async(std::launch::async,
                      [&events] {
                        auto source = events.create_source();
                        bool sent = true;
                        for (const SyntheticKey key :
                             {SyntheticKey{55, true, 0x100000}, SyntheticKey{9, true, 0},
                              SyntheticKey{9, false, 0}, SyntheticKey{55, false, 0}}) {
                          const auto event = source->make_event(key);
                          sent = event != nullptr && event->post_to_system() && sent;
                        }
                        return sent;
                      })
        .get();
  }

  std::filesystem::path dir_;
  std::filesystem::path token_file_;
  testing::Timeline timeline_;
  testing::FakeProgramRunner programs_{timeline_};
  WaylandWorkspace workspace_{programs_};
};

const std::vector<std::string> kCtrlV = {"keysym 65507 1", "keysym 118 1", "keysym 118 0",
                                         "keysym 65507 0"};

TEST_F(RemoteDesktopPaste, TheKeyboardIsAskedForOnceAndRestoredWithTheKeptToken) {
  std::string first_token;
  {
    FakePortal fake({});
    auto events = open_allowed(fake);
    ASSERT_NE(events, nullptr);
    EXPECT_EQ(fake.after("select "), "types=1 persist_mode=2 restore_token=");
    first_token = read_text(token_file_);
    ASSERT_FALSE(first_token.empty());
    struct stat info {};
    ASSERT_EQ(::stat(token_file_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    EXPECT_TRUE(paste(*events));
    EXPECT_TRUE(wait_for([&] { return fake.keysyms().size() >= kCtrlV.size(); }));
    EXPECT_EQ(fake.keysyms(), kCtrlV);
  }
  // The next start sends the token back, and keeps the one the portal gives then.
  FakePortal fake({});
  auto portal = RemoteDesktopPortal::open(token_file_);
  ASSERT_NE(portal, nullptr);
  ASSERT_TRUE(wait_for([&] { return !fake.after("started restore_token=").empty(); }));
  EXPECT_EQ(fake.after("select "), "types=1 persist_mode=2 restore_token=" + first_token);
  EXPECT_TRUE(
      wait_for([&] { return read_text(token_file_) == fake.after("started restore_token="); }));
  EXPECT_NE(read_text(token_file_), first_token);
}

TEST_F(RemoteDesktopPaste, APasteIsReportedOnlyWhenThePortalTookEveryKey) {
  {
    // The paste key refused: the Control already down goes up again.
    FakePortal fake({QStringLiteral("--refuse-keysym"), QStringLiteral("118")});
    auto events = open_allowed(fake);
    ASSERT_NE(events, nullptr);
    EXPECT_FALSE(paste(*events));
    const std::vector<std::string> expected = {"keysym 65507 1", "keysym 118 1 refused",
                                               "keysym 65507 0"};
    EXPECT_TRUE(wait_for([&] { return fake.keysyms().size() >= expected.size(); }));
    EXPECT_EQ(fake.keysyms(), expected);
  }
  {
    // The user did not allow keyboard control: nothing is sent, nothing is kept.
    FakePortal fake({QStringLiteral("--deny-start")});
    std::filesystem::remove(token_file_);
    auto portal = RemoteDesktopPortal::open(token_file_);
    ASSERT_NE(portal, nullptr);
    ASSERT_TRUE(wait_for([&] { return fake.has("denied"); }));
    RemoteDesktopKeyEvents events(std::move(portal), workspace_);
    EXPECT_FALSE(paste(events));
    EXPECT_TRUE(fake.keysyms().empty());
    EXPECT_FALSE(std::filesystem::exists(token_file_));
  }
}

}  // namespace
}  // namespace talvane

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
