// Which servers take a streamed upload, as their health answer says.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "client_fixture.h"
#include "core/net/stream_capability.h"

namespace talvane::testing {
namespace {

TEST(StreamCapabilityTest, OnlyAJsonObjectNamingAPathOnTheServerMeansStreams) {
  const struct {
    std::string body;
    std::optional<std::string> path;
  } cases[] = {
      {R"({"status":"ok","stream":"/v1/talvane/stream"})", "/v1/talvane/stream"},
      {R"({"stream":"/s"})", "/s"},
      {R"( {"stream" : "/a/b-c_d.e~f%20"} )", "/a/b-c_d.e~f%20"},
      // Other servers' health pages.
      {"ok", std::nullopt},
      {"", std::nullopt},
      {R"({"status":"ok"})", std::nullopt},
      {R"(["/v1/talvane/stream"])", std::nullopt},
      {R"("/v1/talvane/stream")", std::nullopt},
      {R"({"stream":true})", std::nullopt},
      {R"({"stream":null})", std::nullopt},
      {R"({"stream":["/s"]})", std::nullopt},
      {R"({"stream":"/s")", std::nullopt},
      // Not a path on the same server, or one that would change the request.
      {R"({"stream":""})", std::nullopt},
      {R"({"stream":"v1/talvane/stream"})", std::nullopt},
      {R"({"stream":"http://elsewhere.example/stream"})", std::nullopt},
      {R"({"stream":"/s?token=1"})", std::nullopt},
      {R"({"stream":"/s#x"})", std::nullopt},
      {R"({"stream":"/s\r\nHost: elsewhere"})", std::nullopt},
      {R"({"stream":"/s x"})", std::nullopt},
      {R"({"stream":"/s\u0000"})", std::nullopt},
  };
  // A body that yields no path is an ordinary result, not an error, since any server may answer a
  // health check in its own way.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(parse_stream_path(c.body), c.path);
  }
}

// The start-up check reads the path from a whole, small, successful answer only.
TEST(StreamCapabilityTest, TheHealthCheckReadsThePathFromAWholeSmallAnswer) {
  const std::string capable = R"({"status":"ok","stream":"/v1/talvane/stream"})";
  // Valid JSON with a valid path, made longer than the check will read by 5000 bytes of padding.
  const std::string padded =
      R"({"status":"ok","stream":"/v1/talvane/stream","pad":")" + std::string(5000, 'x') + "\"}";
  // Size and breakage affect only the path: those servers still count as healthy, just without
  // streaming. A 503 fails the check as a whole, even though its body names a path.
  const struct {
    const char* name;
    Reply reply;
    bool ok;
    std::optional<std::string> path;
  } cases[] = {
      {"capable", Reply(200, capable), true, "/v1/talvane/stream"},
      {"another server", Reply(200, "ok", "text/plain"), true, std::nullopt},
      {"too large to read", Reply(200, padded), true, std::nullopt},
      {"broken off", Reply(200, capable).broken_after(20), true, std::nullopt},
      {"failing", Reply(503, capable), false, std::nullopt},
  };
  TestServer server;
  auto client = make_client(test_ca().pem());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.on("/health", c.reply);
    auto checked = check_health(*client, server.url(), {});
    ASSERT_EQ(checked.ok(), c.ok);
    // The path exists only in a successful result, so it is not looked at for the failing case.
    if (c.ok) {
      EXPECT_EQ(checked->stream_path, c.path);
    }
  }
}

}  // namespace
}  // namespace talvane::testing
