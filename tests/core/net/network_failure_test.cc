// Failures of the network carry their kind in words the overlay's labels know, whatever
// libcurl's own wording, which stays beneath them.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "client_fixture.h"
#include "core/dictation/short_err.h"
#include "support/http/closing_listener.h"

namespace talvane::testing {
namespace {

using namespace std::chrono_literals;

const std::vector<std::uint8_t> kWav = {'R', 'I', 'F', 'F', 0, 1, 2, 3};

// A place to send requests to, kept alive for the case's duration.
struct Target {
  std::string url;
  // The void pointer can own either a TestServer or a ClosingListener, and shared_ptr still runs
  // the right destructor. It is null where nothing has to run, as for a refused port.
  std::shared_ptr<void> keep_alive;
};

Target serving(std::unique_ptr<TestServer> server, Reply reply) {
  // Any path gets the same reply, so one target serves both the upload and the health check.
  server->on_any([reply](const RecordedRequest&) { return reply; });
  // The URL is read before the server is moved into the result; afterwards the local pointer is
  // null.
  std::string url = server->url();
  return {url, std::move(server)};
}

Target listening(ClosingListener::Hangup hangup) {
  auto listener = std::make_shared<ClosingListener>(hangup);
  return {listener->url(), listener};
}

// One element of the chain per line of the failure message, outermost first.
void expect_kind(const Error& error, const std::string& outermost, const std::string& kind) {
  const std::string shown = error.to_string();
  // The chain needs at least three elements: what was attempted, the kind, and libcurl's words.
  // The assertion guards the indexing below, but it returns only from this helper, so the calling
  // test carries on.
  ASSERT_GE(error.chain().size(), 3u) << shown;
  EXPECT_EQ(error.chain()[0], outermost) << shown;
  EXPECT_EQ(error.chain()[1], kind) << shown;
  EXPECT_FALSE(error.chain().back().empty()) << "libcurl's own words stay beneath";
  // Whatever the kind, the overlay's short label must come out the same, which is why the kinds
  // are limited to wording that short_err recognises.
  EXPECT_EQ(short_err(error), "No server") << shown;
  EXPECT_EQ(shown.find('\n'), std::string::npos) << shown;
}

TEST(NetworkFailureTest, EveryWayOfNotReachingTheServerIsNoServer) {
  const TestCa stranger("Unknown CA");
  struct Case {
    const char* label;
    // A function rather than a ready target, so each server or listener starts when its case runs
    // and not when the table is built.
    std::function<Target()> target;
    const char* kind;
  };
  const Case cases[] = {
      {"name that does not resolve",
       [] {
         // The .invalid top-level domain is reserved and never resolves, so the case does not
         // depend on somebody's DNS entry.
         return Target{"http://something.invalid", nullptr};
       },
       "server name not found (DNS)"},
      {"connection refused",
       [] {
         return Target{refused_url(), nullptr};
       },
       "cannot connect to the server"},
      {"connection reset", [] { return listening(ClosingListener::Hangup::kReset); },
       "connection lost"},
      {"closed without an answer", [] { return listening(ClosingListener::Hangup::kClose); },
       "connection closed without an answer"},
      {"certificate of an unknown CA",
       [&] {
         // This lambda captures by reference because it needs the unknown CA, which is declared
         // before the table and outlives it.
         return serving(std::make_unique<TestServer>(stranger.issue({"127.0.0.1"})), Reply(200));
       },
       "secure connection failed (TLS)"},
      {"certificate for another host",
       [] {
         return serving(std::make_unique<TestServer>(test_ca().issue({"talvane.example"})),
                        Reply(200));
       },
       "secure connection failed (TLS)"},
      {"TLS spoken to a plain HTTP server",
       [] {
         auto server = std::make_unique<TestServer>();
         // The https URL is put together by hand because this server speaks plain HTTP. The port
         // has to be read before the server is moved into the target.
         std::string url = "https://127.0.0.1:" + std::to_string(server->port());
         return Target{url, std::shared_ptr<TestServer>(std::move(server))};
       },
       "secure connection failed (TLS)"},
      {"no answer in time",
       [] { return serving(std::make_unique<TestServer>(), Reply(200, kGoodAnswer).after(30s)); },
       "timed out"},
  };
  // The check at start-up and the upload both reach no server; the check's own limit is 5 s.
  ClientSettings settings = quick_settings();
  auto client = make_client(test_ca().pem(), settings);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The target lives to the end of the iteration, so its server or listener is still there for
    // both calls.
    const Target target = c.target();
    auto uploaded = talvane(*client, target.url, "t", kWav, false, "local");
    ASSERT_FALSE(uploaded.ok());
    expect_kind(uploaded.error(), "talvane request failed", c.kind);
    // The kind is wrapped in a string because comparing two char pointers would compare addresses.
    // The timeout case skips the health check, which has a limit of its own and a test of its own.
    if (std::string(c.kind) != "timed out") {
      Status checked = health(*client, target.url);
      ASSERT_FALSE(checked.ok());
      expect_kind(checked.error(), "health request failed", c.kind);
    }
  }
}

// The answer began and then failed: that is what the error says, not "bad JSON".
TEST(NetworkFailureTest, AnswerThatBreaksOffOrStallsIsIncomplete) {
  struct Case {
    const char* label;
    Reply reply;
    const char* kind;
  };
  // Both replies stop after 20 bytes. The first then closes the connection; the second holds it
  // open for 30 s, so the client's own limit ends it.
  const Case cases[] = {
      {"connection closed part-way", Reply(200, kGoodAnswer).broken_after(20),
       "connection closed before the whole answer arrived"},
      {"nothing more arrives", Reply(200, kGoodAnswer).broken_after(20, 30s), "timed out"},
  };
  TestServer server;
  auto client = make_client(test_ca().pem());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    server.on("/v1/talvane", c.reply);
    auto answer = talvane(*client, server.url(), "t", kWav, false, "local");
    ASSERT_FALSE(answer.ok());
    // The outermost text differs from "talvane request failed" because the answer had already
    // begun.
    expect_kind(answer.error(), "talvane answer incomplete", c.kind);
  }
}

// A reader that throws (out of memory, say) ends its exchange with a failure; the exception
// never unwinds through libcurl, and the client serves the next call.
TEST(NetworkFailureTest, ReaderThatThrowsFailsItsExchangeOnly) {
  struct Case {
    const char* label;
    bool in_head;
    std::function<void()> raise;
    const char* failure;
  };
  // Running out of memory has its own wording, while other exceptions share one. The whole text is
  // compared, so the exception's own "x" must not be part of it.
  const Case cases[] = {
      {"out of memory in the head", true, [] { throw std::bad_alloc(); },
       "out of memory while reading the answer"},
      {"out of memory in the body", false, [] { throw std::bad_alloc(); },
       "out of memory while reading the answer"},
      {"other failure in the body", false, [] { throw std::runtime_error("x"); },
       "the answer's reader failed"},
  };
  TestServer server;
  server.on("/v1/talvane", Reply(200, kGoodAnswer));
  auto client = make_client(test_ca().pem());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ResponseHandler handler;
    handler.on_head = [&](const ResponseHead&) {
      if (c.in_head)
        c.raise();
      return true;
    };
    // The body reader raises without looking at in_head: where the head has already thrown, the
    // expected failure is the same.
    handler.on_body = [&](std::string_view) {
      c.raise();
      return true;
    };
    HttpRequest request;
    request.url = server.url() + "/v1/talvane";
    HttpOutcome outcome = client->perform(request, handler);
    // Status and transfer are separate results. The 200 stays readable although the reader failed,
    // even when it threw while handling the head.
    EXPECT_EQ(outcome.status, 200);
    ASSERT_FALSE(outcome.transfer.ok());
    EXPECT_EQ(outcome.transfer.error().to_string(), c.failure);
    // An ordinary upload through the same client shows that the failed exchange left nothing
    // behind that spoils the next one.
    auto answer = talvane(*client, server.url(), "t", kWav, false, "local");
    EXPECT_TRUE(answer.ok()) << answer.error().to_string();
  }
}

}  // namespace
}  // namespace talvane::testing
