// One client per process: pooled connections, sharing between threads, the once-only slot.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "client_fixture.h"
#include "core/embedded_ca.h"

namespace talvane::testing {
namespace {

// Uploads and health calls go from real clients to servers started by the tests, and the servers'
// own counts of requests and connections show what the client's pool did. Connection reuse, TLS
// verification and concurrent use are judged that way. The later tests turn to ClientSlot, which
// runs the caller's build function until one build succeeds and then hands back that same client.
// Each pool test makes its own servers and clients, so its counts begin at zero.
const std::vector<std::uint8_t> kWav(3000, 0x11);

TEST(PoolTest, ConsecutiveUploadsReuseOneConnection) {
  TestServer server;
  server.on("/v1/talvane", Reply(200, kGoodAnswer));
  server.on("/health", Reply(200, "ok"));
  auto client = make_client(test_ca().pem());
  ASSERT_TRUE(talvane(*client, server.url(), "t", kWav, false, "local").ok());
  ASSERT_TRUE(talvane(*client, server.url(), "t", kWav, true, "gemini").ok());
  // The same pool serves calls made on other threads.
  std::thread other([&] { EXPECT_TRUE(health(*client, server.url()).ok()); });
  // Joining before the next thread starts keeps the calls from overlapping. Two calls in flight at
  // once could open a second connection and break the count of one below.
  other.join();
  std::thread again([&] { EXPECT_TRUE(health(*client, server.url()).ok()); });
  again.join();
  // Two uploads and two health calls make four requests, so the single connection is not the
  // result of calls that never arrived.
  EXPECT_EQ(server.requests().size(), 4u);
  EXPECT_EQ(server.connections(), 1u);
}

TEST(PoolTest, TlsConnectionsAreReusedToo) {
  // The certificate comes from the same CA whose PEM the client is given, so verification succeeds
  // and only reuse is under test.
  TestServer server(test_ca().issue({"127.0.0.1"}));
  server.on("/v1/talvane", Reply(200, kGoodAnswer));
  auto client = make_client(test_ca().pem());
  for (int i = 0; i < 3; ++i) {
    auto answer = talvane(*client, server.url(), "t", kWav, false, "local");
    ASSERT_TRUE(answer.ok()) << answer.error().to_string();
  }
  EXPECT_EQ(server.connections(), 1u);
}

// A server that closes every connection, as talvane-server does: each upload connects anew, and
// each new connection is verified against the roots the client made once; those trust no
// stranger for having served many connections.
TEST(PoolTest, EveryNewTlsConnectionIsVerifiedAgainstTheClientsRoots) {
  TestServer server(test_ca().issue({"127.0.0.1"}));
  server.on("/v1/talvane", Reply(200, kGoodAnswer).with_header("Connection", "close"));
  const TestCa stranger("Unknown CA");
  // The impostor's certificate covers the same address as the real server's. Only the issuer
  // differs, so a refusal can't come from a name mismatch.
  TestServer impostor(stranger.issue({"127.0.0.1"}));
  impostor.on("/v1/talvane", Reply(200, kGoodAnswer));
  auto client = make_client(test_ca().pem());
  for (int i = 0; i < 3; ++i) {
    auto answer = talvane(*client, server.url(), "t", kWav, false, "local");
    ASSERT_TRUE(answer.ok()) << answer.error().to_string();
    // Each refusal directly follows an accepted upload on the same client, so a result carried
    // over from the good server would show here.
    auto refused = talvane(*client, impostor.url(), "t", kWav, false, "local");
    ASSERT_FALSE(refused.ok());
    // Any network fault would also make the call fail; looking for this word ties the failure to
    // verification.
    EXPECT_NE(refused.error().to_string().find("certificate"), std::string::npos)
        << refused.error().to_string();
  }
  // "Connection: close" leaves nothing to reuse, so three uploads need three connections. The
  // impostor records no request because the handshake fails before one is sent.
  EXPECT_EQ(server.connections(), 3u);
  EXPECT_TRUE(impostor.requests().empty());
}

TEST(PoolTest, SeparateClientsDoNotShareConnections) {
  TestServer server;
  server.on("/health", Reply(200, "ok"));
  auto first = make_client(test_ca().pem());
  auto second = make_client(test_ca().pem());
  ASSERT_TRUE(health(*first, server.url()).ok());
  ASSERT_TRUE(health(*second, server.url()).ok());
  // Both clients call the same server one after the other, so a pool shared between them would
  // give one connection instead of two.
  EXPECT_EQ(server.connections(), 2u);
}

TEST(PoolTest, ManyThreadsShareOneClient) {
  TestServer server;
  server.on("/v1/talvane", Reply(200, kGoodAnswer));
  server.on("/health", Reply(204));
  auto client = make_client(test_ca().pem());
  constexpr int kThreads = 4;
  constexpr int kCalls = 10;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        // Even sums upload and odd sums ask for health: thread 0 starts with an upload, thread 1
        // with a health call. Neighbouring threads therefore mix both kinds of request in one
        // pool.
        bool ok = (i + t) % 2 == 0 ? talvane(*client, server.url(), "t", kWav, false, "x").ok()
                                   : health(*client, server.url()).ok();
        if (!ok)
          failures.fetch_add(1);
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(failures.load(), 0);
  // 4 threads times 10 calls gives 40; a lost or repeated request would change the count.
  EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(kThreads * kCalls));
  // Never more connections than calls in flight at once.
  EXPECT_LE(server.connections(), static_cast<std::size_t>(kThreads));
}

// Calls overlapping on several threads, with the server closing some connections after its
// answer, so that connections are opened, returned, dropped and reused all at once.
TEST(PoolTest, OverlappingCallsOnManyThreadsAllSucceed) {
  TestServer server;
  std::atomic<int> served{0};
  server.on("/health", [&](const RecordedRequest&) {
    Reply reply(200, "ok", "text/plain");
    // fetch_add returns the value before the addition, so answers 0, 3, 6 and so on close their
    // connection. The atomic keeps the count right if handlers overlap.
    if (served.fetch_add(1) % 3 == 0)
      return std::move(reply).with_header("Connection", "close");
    return reply;
  });
  auto client = make_client(test_ca().pem());
  constexpr int kThreads = 8;
  constexpr int kCalls = 150;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kCalls; ++i) {
        if (!health(*client, server.url()).ok())
          failures.fetch_add(1);
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(failures.load(), 0);
  // 8 times 150 is 1200 requests. Connections are not counted here, since their number depends on
  // how the threads interleave.
  EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(kThreads * kCalls));
}

TEST(ClientSlotTest, FailedBuildLeavesTheSlotEmptyForTheNextTry) {
  ClientSlot slot;
  // Counts how often the slot really calls a build function, which the returned results alone
  // would not show.
  int builds = 0;
  auto broken = [&] {
    ++builds;
    return build_shared_client(
        "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n");
  };
  auto good = [&] {
    ++builds;
    return build_shared_client(test_ca().pem());
  };

  auto first = slot.get_or_build(broken);
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().outermost(), "embedded Talvane CA");
  // The outermost message names what was being loaded; a chain of at least two proves that the
  // underlying cause is kept beneath it.
  EXPECT_GE(first.error().chain().size(), 2u);

  auto second = slot.get_or_build(good);
  ASSERT_TRUE(second.ok()) << second.error().to_string();
  // Passing the broken builder on purpose shows that a filled slot ignores it: the call succeeds
  // and builds stays at 2, one failed and one good.
  auto third = slot.get_or_build(broken);
  ASSERT_TRUE(third.ok());
  EXPECT_EQ(third->get(), second->get());
  EXPECT_EQ(builds, 2);
}

TEST(ClientSlotTest, RacingBuildsEndWithOneClient) {
  ClientSlot slot;
  // Sized before the threads start, so each thread writes its own element without a lock and no
  // element moves.
  std::vector<HttpClient*> seen(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] {
      auto client = slot.get_or_build([] { return build_shared_client(""); });
      seen[i] = client.ok() ? client->get() : nullptr;
    });
  }
  for (auto& thread : threads)
    thread.join();
  // Without this check, four failed builds would leave four equal null pointers and the comparison
  // below would pass.
  ASSERT_NE(seen[0], nullptr);
  for (HttpClient* client : seen)
    EXPECT_EQ(client, seen[0]);
}

TEST(ClientSlotTest, SharedClientIsBuiltOnceWithTheProgramSettings) {
  auto first = shared_client();
  ASSERT_TRUE(first.ok()) << first.error().to_string();
  auto second = shared_client();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(first->get(), second->get());
  const ClientSettings& settings = (*first)->settings();
  EXPECT_EQ(settings.user_agent, "talvane-helper/0.4.2");
  EXPECT_EQ(settings.connect_timeout, std::chrono::seconds(5));
  EXPECT_EQ(settings.request_timeout, std::chrono::seconds(120));
  EXPECT_EQ(settings.idle_timeout, std::chrono::seconds(90));
}

// Whatever certificate this build embeds (or none) must make a client.
TEST(ClientSlotTest, ThisBuildsEmbeddedCertificateLoads) {
  auto client = build_shared_client(kEmbeddedCaPem);
  EXPECT_TRUE(client.ok()) << client.error().to_string();
}

TEST(ClientSlotTest, GarbageIsNoCertificate) {
  for (const char* pem :
       {"", "hello", "-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n"}) {
    EXPECT_FALSE(parse_extra_root(pem).ok()) << pem;
  }
  // A real certificate must still parse, or a parser that refused everything would pass the loop
  // above.
  EXPECT_TRUE(parse_extra_root(test_ca().pem()).ok());
}

}  // namespace
}  // namespace talvane::testing
