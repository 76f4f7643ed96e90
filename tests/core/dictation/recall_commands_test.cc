// Retry, paste-again and delete from the menu and from a later start, up to the worker's
// channel.
#include "core/dictation/recall_commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/dictation/hold_state.h"
#include "core/instance/single_instance.h"
#include "core/shell/paste.h"
#include "fakes/fake_workspace.h"
#include "fakes/timeline.h"

namespace talvane {
namespace {

namespace fs = std::filesystem;
using enum RecallCommand;

// Fixture for state that outlives a single test: the held flag, the paste target and the command
// handler are globals, so each test starts from known values and leaves no handler behind.
class RecallCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    KEY_HELD = false;
    TARGET_PID = 0;
    TARGET_NAME.set("");
    // Differs from the cleared target (pid 0, empty name), so a test can tell whether a command
    // took over the front application.
    workspace_.set_front(FrontApplication{4242, "Editor"});
  }
  // The handler set in the socket test refers to this fixture's workspace_, so it must go while
  // the fixture still exists.
  void TearDown() override { set_recall_command_handler(nullptr); }

  // What the worker receives for `commands`, sent with the hotkey held or not.
  std::vector<Cmd> commands_for(const std::vector<RecallCommand>& commands, bool held) {
    KEY_HELD = held;
    auto [sender, receiver] = make_cmd_channel();
    for (const RecallCommand command : commands)
      apply_recall_command(command, sender, workspace_);
    { const CmdSender gone = std::move(sender); }
    // The only sender was destroyed just above. The loop stops when receive() returns no command,
    // which needs the channel to have ended; the commands already queued still come out first, in
    // order.
    std::vector<Cmd> received;
    while (const auto cmd = receiver.receive())
      received.push_back(*cmd);
    return received;
  }

  // Declared before workspace_, which takes a reference to it at construction.
  testing::Timeline timeline_;
  testing::FakeWorkspace workspace_{timeline_};
};

TEST_F(RecallCommands, RetryAndPasteAgainGoToTheApplicationInFrontNow) {
  EXPECT_EQ(commands_for({RetryLastRecording, PasteLastText, DeleteSavedRecordings}, false),
            (std::vector<Cmd>{Cmd::Retry, Cmd::PasteLast, Cmd::DeleteKept}));
  EXPECT_EQ(TARGET_PID.load(), 4242);
  EXPECT_EQ(TARGET_NAME.get(), "Editor");
}

TEST_F(RecallCommands, DuringAHoldOnlyTheDeletionIsTaken) {
  // Unlike the front application's 4242, so a retry or paste that wrongly replaced the target
  // would show below.
  TARGET_PID = 7;  // the hold's own target
  EXPECT_EQ(commands_for({RetryLastRecording, PasteLastText, DeleteSavedRecordings}, true),
            std::vector<Cmd>{Cmd::DeleteKept});
  EXPECT_EQ(TARGET_PID.load(), 7);
}

TEST_F(RecallCommands, OnlyTheRetryAndPasteLastRequestsAreRecallCommands) {
  EXPECT_EQ(recall_command_of(InstanceRequest::Retry), RetryLastRecording);
  EXPECT_EQ(recall_command_of(InstanceRequest::PasteLast), PasteLastText);
  for (const InstanceRequest other :
       {InstanceRequest::ShowSettings, InstanceRequest::Start, InstanceRequest::Stop,
        InstanceRequest::Toggle, InstanceRequest::Cancel}) {
    EXPECT_EQ(recall_command_of(other), std::nullopt);
  }
}

// `talvane-helper --retry` and `--paste-last` as the running instance hears them: over its
// socket, then handed to the main thread's handler, which asks the worker.
TEST_F(RecallCommands, TheCommandLinesRequestsReachTheWorkerThroughTheSocket) {
  // mkdtemp writes the final name over the X's in place, so the string must be mutable and is read
  // as a path only afterwards.
  std::string pattern = (fs::temp_directory_path() / "talvane-recall-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path folder = pattern;
  auto [sender, receiver] = make_cmd_channel();
  // The handler owns a copy of the sender and borrows the workspace.
  set_recall_command_handler([&, sender = sender](RecallCommand command) {
    apply_recall_command(command, sender, workspace_);
  });
  {
    // Scoped so that the claim ends before its folder is deleted.
    const InstanceClaim running = claim_instance(folder, [](InstanceRequest request) {
      if (const auto command = recall_command_of(request))
        post_recall_command(*command);
    });
    ASSERT_NE(running.listener, nullptr);
    for (const InstanceRequest request : {InstanceRequest::Retry, InstanceRequest::PasteLast}) {
      const Status sent = send_to_running_instance(folder, request);
      EXPECT_TRUE(sent.ok()) << sent.error().to_string();
    }
    EXPECT_EQ(receiver.receive(), Cmd::Retry);
    EXPECT_EQ(receiver.receive(), Cmd::PasteLast);
  }
  // Was 0 after SetUp: a request from the socket also aims at the application in front.
  EXPECT_EQ(TARGET_PID.load(), 4242);
  // With an error code, a failed cleanup does not throw and fail the test.
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

}  // namespace
}  // namespace talvane
