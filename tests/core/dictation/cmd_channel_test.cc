/*
 * Checks the queue that carries dictation commands from sending threads to one receiver: the order
 * of delivery, waking a waiting receiver, and closing at either end. The tests make a channel,
 * drop a sender or receiver by moving it into a short scope, and then look at what the other end
 * still gets. One test stores a sender in the global CMD_TX and has to clear it again, since a
 * stored sender keeps its channel open.
 */
#include "core/dictation/cmd_channel.h"

#include <algorithm>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace talvane {
namespace {

// Returns only once every sender is gone, because receive() waits while one is alive. A caller
// that still holds a sender would hang here.
std::vector<Cmd> drain(CmdReceiver& receiver) {
  std::vector<Cmd> received;
  while (const auto cmd = receiver.receive())
    received.push_back(*cmd);
  return received;
}

TEST(CmdChannel, DeliversInOrderAndEndsOnceEverySenderIsGone) {
  auto [sender, receiver] = make_cmd_channel();
  {
    CmdSender copy = sender;
    EXPECT_TRUE(sender.send(Cmd::Start));
    EXPECT_TRUE(copy.send(Cmd::Cancel));
    EXPECT_TRUE(sender.send(Cmd::Stop));
  }
  { CmdSender gone = std::move(sender); }
  // What was queued before the last sender went is still delivered, then receiving fails.
  EXPECT_EQ(drain(receiver), (std::vector{Cmd::Start, Cmd::Cancel, Cmd::Stop}));
  EXPECT_FALSE(receiver.receive().has_value());
}

TEST(CmdChannel, ReceiveWaitsForASendAndWakesWhenTheLastSenderGoes) {
  auto [sender, receiving] = make_cmd_channel();
  std::vector<Cmd> received;
  std::thread worker(
      [receiver = std::move(receiving), &received]() mutable { received = drain(receiver); });
  std::thread other([copy = sender] { copy.send(Cmd::Start); });
  // Joining here puts Start in the queue before Stop is sent, which fixes the order expected
  // below.
  other.join();
  sender.send(Cmd::Stop);
  { CmdSender last = std::move(sender); }
  worker.join();
  EXPECT_EQ(received, (std::vector{Cmd::Start, Cmd::Stop}));
}

TEST(CmdChannel, ManySendersNeverBlockAndKeepTheirOwnOrder) {
  auto [sender, receiver] = make_cmd_channel();
  constexpr int kPerSender = 2000;
  std::vector<std::thread> senders;
  // Each thread sends Start…Start then one Stop; nobody receives until all are done.
  for (int i = 0; i < 3; ++i) {
    senders.emplace_back([copy = sender] {
      for (int n = 0; n < kPerSender; ++n)
        copy.send(Cmd::Start);
      copy.send(Cmd::Stop);
    });
  }
  for (auto& thread : senders)
    thread.join();
  { CmdSender last = std::move(sender); }
  const auto received = drain(receiver);
  // Three threads send 2000 Starts and one Stop each: 3 * 2001 = 6003 commands.
  ASSERT_EQ(received.size(), 3u * (kPerSender + 1));
  EXPECT_EQ(std::count(received.begin(), received.end(), Cmd::Stop), 3);
  // However the threads interleave, the last command queued is some thread's Stop, as each sends
  // it after its Starts.
  EXPECT_EQ(received.back(), Cmd::Stop);
}

TEST(CmdChannel, SendFailsOnceTheReceiverIsGone) {
  auto [sender, receiver] = make_cmd_channel();
  EXPECT_TRUE(sender.send(Cmd::Start));
  { CmdReceiver gone = std::move(receiver); }
  EXPECT_FALSE(sender.send(Cmd::Cancel));
  EXPECT_FALSE(CmdSender(sender).send(Cmd::Stop));
}

TEST(CmdChannel, TheStoredSenderKeepsTheChannelOpen) {
  auto [sender, receiver] = make_cmd_channel();
  CMD_TX.set(sender);
  { CmdSender gone = std::move(sender); }
  ASSERT_TRUE(CMD_TX.get()->send(Cmd::Cancel));
  EXPECT_EQ(receiver.receive(), Cmd::Cancel);
  // Drops the last sender; with it still stored, the receive below would wait forever.
  CMD_TX.set(std::nullopt);
  EXPECT_FALSE(receiver.receive().has_value());
}

}  // namespace
}  // namespace talvane
