// The start-up check, and the TLS rules every request shares.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "client_fixture.h"
#include "core/net/status_text.h"

namespace talvane::testing {
namespace {

using std::chrono::steady_clock;

// Success is the whole 2xx range: 299, which has no standard phrase, passes as 200 does, while 301
// fails. A failure reads "health " plus the code and its phrase and nothing more, so the JSON
// detail in the 503's body must not show up in the message.
TEST(HealthTest, AnySuccessStatusPassesAndOthersNameTheStatus) {
  struct Case {
    int status;
    std::string body;
    std::string error;  // empty: success
  };
  const Case cases[] = {
      {200, "ok", ""},
      {204, "", ""},
      {299, "whatever", ""},
      {404, "not here", "health 404 Not Found"},
      {503, R"({"detail":"loading model"})", "health 503 Service Unavailable"},
      {301, "", "health 301 Moved Permanently"},
  };
  TestServer server;
  auto client = make_client(test_ca().pem());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // Setting the path again replaces the previous case's reply, so one server and one client
    // serve the whole table.
    server.on("/talvane/health", Reply(c.status, c.body, "text/plain"));
    // The base URL has a path of its own, and the check must append "/health" to it instead of
    // replacing it; the recorded targets are compared with "/talvane/health" below.
    Status status = health(*client, server.url() + "/talvane");
    if (c.error.empty()) {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a successful status.
      EXPECT_TRUE(status.ok()) << status.error().to_string();
    } else {
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.error().to_string(), c.error);
    }
  }
  // The requests are checked after the loop because the rules are the same for each status. The
  // check is given no token, so an Authorization header must not appear.
  for (const RecordedRequest& request : server.requests()) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/talvane/health");
    EXPECT_EQ(request.header("User-Agent"), "talvane-helper/0.4.2");
    EXPECT_EQ(request.header_count("Authorization"), 0u);
  }
}

// The upload never follows a redirect, so a server URL that redirects must not pass the check.
TEST(HealthTest, RedirectIsAFailureAndIsNotFollowed) {
  TestServer server;
  // The redirect's target would answer 200. A client that followed it would therefore report
  // success, and "/moved/health" would also turn up among the recorded targets.
  server.on("/moved/health", Reply(200, "ok", "text/plain"));
  auto client = make_client(test_ca().pem());
  for (int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    server.on(
        "/health",
        Reply(status, "", "text/plain").with_header("Location", server.url() + "/moved/health"));
    Status checked = health(*client, server.url());
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error().to_string(), "health " + status_text(status));
  }
  for (const RecordedRequest& request : server.requests())
    EXPECT_EQ(request.target, "/health");
}

// Only the head counts: the check does not wait for, or hold, a body of any size.
TEST(HealthTest, StopsAfterTheHeadOfAHugeOrEndlessAnswer) {
  struct Case {
    const char* label;
    Reply reply;
    const char* error;  // empty: success
  };
  // The head has to decide in both directions: an endless 200 passes and an endless 503 fails,
  // each without its body ever being complete.
  const Case cases[] = {
      {"endless", Reply(200, "ok ", "text/plain").endless(), ""},
      {"300 MB", Reply(200, "ok ", "text/plain").repeated_to(300ull << 20), ""},
      {"endless error", Reply(503, "busy ", "text/plain").endless(),
       "health 503 Service Unavailable"},
  };
  // Far longer than the check's 5 s: the body is not what ends these exchanges.
  ClientSettings settings = quick_settings();
  settings.request_timeout = std::chrono::seconds(60);
  auto client = make_client(test_ca().pem(), settings);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case has its own server, so the byte count below belongs to a single reply.
    TestServer server;
    server.on("/health", c.reply);
    Status checked = health(*client, server.url());
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(checked.ok()) << checked.error().to_string();
    } else {
      ASSERT_FALSE(checked.ok());
      EXPECT_EQ(checked.error().to_string(), c.error);
    }
    // The count is read after the stop, when nothing more can be sent. The bound is 32 MiB, about
    // a tenth of the 300 MiB reply, so a client that drained the body would exceed it.
    server.stop();
    // What the sockets' buffers took in before the client hung up.
    EXPECT_LT(server.repeated_bytes_sent(), 32u << 20);
  }
}

TEST(HealthTest, BrokenBodyDoesNotMatterOnlyTheStatusDoes) {
  TestServer server;
  auto client = make_client(test_ca().pem());
  // The connection breaks after 10 of the 1000 body bytes. By then the 200 has arrived, and that
  // is all the check needs.
  server.on("/health", Reply(200, std::string(1000, 'x'), "text/plain").broken_after(10));
  Status status = health(*client, server.url());
  EXPECT_TRUE(status.ok()) << status.error().to_string();
}

TEST(HealthTest, RefusedConnectionFailsTheRequest) {
  auto client = make_client(test_ca().pem());
  Status status = health(*client, refused_url());
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().outermost(), "health request failed");
  // The first letter is left out of the search so that "Connect" and "connect" both match.
  EXPECT_NE(status.error().to_string().find("onnect"), std::string::npos)
      << status.error().to_string();
}

TEST(HealthTest, SilentServerTimesOutAfterFiveSeconds) {
  TestServer server;
  server.on("/health", Reply(200, "late").after(std::chrono::seconds(60)));
  // The client's own limit is far longer: the five seconds are the check's own.
  ClientSettings settings = quick_settings();
  settings.request_timeout = std::chrono::seconds(60);
  auto client = make_client(test_ca().pem(), settings);
  // A steady clock is used because a change of the system time during the wait would falsify the
  // measured span.
  const auto start = steady_clock::now();
  Status status = health(*client, server.url());
  const auto waited = steady_clock::now() - start;
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().outermost(), "health request failed");
  EXPECT_NE(status.error().to_string().find("timed out"), std::string::npos)
      << status.error().to_string();
  // The lower bound leaves a second of slack below the five. The upper bound allows for a slow
  // machine but stays under 60 s, so neither the late reply nor the client's own limit can be what
  // ended the wait.
  EXPECT_GE(waited, std::chrono::seconds(4));
  EXPECT_LT(waited, std::chrono::seconds(50));
}

TEST(TlsTest, ServerCertificateFromTheExtraRootIsTrusted) {
  TestServer server(test_ca().issue({"127.0.0.1", "localhost"}));
  server.on("/health", Reply(204));
  auto client = make_client(test_ca().pem());
  // The certificate names both the address and the host name, so each URL has to be matched
  // against its own entry.
  for (const std::string& url : {server.url(), server.url_for_host("localhost")}) {
    Status status = health(*client, url);
    EXPECT_TRUE(status.ok()) << url << ": " << status.error().to_string();
  }
}

TEST(TlsTest, UntrustedOrMisnamedCertificatesAreRefused) {
  const TestCa stranger("Unknown CA");
  struct Case {
    const char* label;
    TlsIdentity identity;
    const char* reason;
  };
  // Each case has one thing wrong: the first has the right names but an issuer the client does not
  // know, the second a known issuer but a name that is not the one in the URL.
  Case cases[] = {
      {"unknown CA", stranger.issue({"127.0.0.1", "localhost"}), "certificate"},
      {"other host name", test_ca().issue({"talvane.example"}), "host name"},
  };
  auto client = make_client(test_ca().pem());
  for (Case& c : cases) {
    SCOPED_TRACE(c.label);
    TestServer server(c.identity);
    server.on("/health", Reply(200, "ok"));
    Status status = health(*client, server.url());
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().outermost(), "health request failed");
    EXPECT_NE(status.error().to_string().find(c.reason), std::string::npos)
        << status.error().to_string();
    // Verification fails during the handshake, before any HTTP is sent, so the server must not
    // have recorded a request.
    EXPECT_TRUE(server.requests().empty());
  }
}

TEST(TlsTest, ClientWithoutTheExtraRootRefusesTheTestCa) {
  TestServer server(test_ca().issue({"127.0.0.1"}));
  server.on("/health", Reply(200, "ok"));
  // No extra root is passed, so the CA that the tests above rely on is unknown to this client.
  // create() returns a result around a pointer, hence the double dereference at the call.
  auto client = HttpClient::create(quick_settings(), nullptr);
  ASSERT_TRUE(client.ok());
  Status status = health(**client, server.url());
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().outermost(), "health request failed");
  EXPECT_NE(status.error().to_string().find("certificate"), std::string::npos)
      << status.error().to_string();
}

TEST(TlsTest, PlainHttpNeedsNoCertificate) {
  TestServer server;
  server.on("/health", Reply(200, "ok"));
  auto client = HttpClient::create(quick_settings(), nullptr);
  ASSERT_TRUE(client.ok());
  EXPECT_TRUE(health(**client, server.url()).ok());
}

}  // namespace
}  // namespace talvane::testing
