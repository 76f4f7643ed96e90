// Which failed transcriptions keep their recording, judged on the errors the real client
// gives for each kind of server answer.
#include "core/dictation/keep_outcome.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/config/config.h"
#include "core/net/client.h"
#include "core/net/http_client.h"
#include "core/upload/upload.h"
#include "core/upload/wav.h"
#include "support/http/test_server.h"

namespace talvane {
namespace {

using testing::Reply;
using testing::TestServer;

constexpr const char* kAnswer =
    R"({"raw":"hello","text":"Hello.","cleaned":false,"stt_ms":1,"cleanup_ms":0,)"
    R"("cleanup_error":null,"cleanup_engine":null})";
constexpr const char* kSilence = R"({"raw":"","text":"","cleaned":false,"stt_ms":1,"cleanup_ms":0,)"
                                 R"("cleanup_error":null,"cleanup_engine":null})";

std::string stopped_server_url() {
  TestServer server;
  std::string url = server.url();
  server.stop();
  return url;
}

TEST(KeepOutcome, ARecordingIsKeptWhenTheServerCouldNotTranscribeIt) {
  ClientSettings settings = default_client_settings();
  settings.connect_timeout = std::chrono::milliseconds(2000);
  settings.request_timeout = std::chrono::milliseconds(1000);
  auto client = HttpClient::create(std::move(settings), nullptr);
  ASSERT_TRUE(client.ok()) << client.error().to_string();
  const std::vector<std::uint8_t> wav = encode_wav_16k(std::vector<float>(1600, 0.1f));

  const struct {
    const char* name;
    std::optional<Reply> reply;  // none: nothing listens
    bool kept;
  } cases[] = {
      {"nothing listens", std::nullopt, true},
      {"no answer in time", Reply(200, kAnswer).after(std::chrono::seconds(5)), true},
      {"500", Reply(500, R"({"error":"model crashed"})"), true},
      {"502 from a proxy", Reply(502, "<html>Bad Gateway</html>", "text/html"), true},
      {"503", Reply(503, R"({"error":"loading"})"), true},
      {"408", Reply(408, ""), true},
      {"429", Reply(429, R"({"error":"slow down"})"), true},
      {"an answer that is no JSON", Reply(200, "<html>portal login</html>", "text/html"), true},
      {"an answer that breaks off", Reply(200, kAnswer).broken_after(10), true},
      {"no speech", Reply(200, kSilence), false},
      {"401: a wrong token is refused again", Reply(401, R"({"error":"bad token"})"), false},
      {"400: audio it cannot decode", Reply(400, R"({"error":"decode audio"})"), false},
      {"413: too large for it", Reply(413, ""), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<TestServer> server;
    std::string url;
    if (c.reply) {
      server.emplace();
      server->on("/v1/talvane", *c.reply);
      url = server->url();
    } else {
      url = stopped_server_url();
    }
    const auto result = take_answer(Config{}, talvane(**client, url, "token", wav, false, "local"));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(keeps_recording(result.error()), c.kept) << result.error().to_string();
  }
}

TEST(KeepOutcome, FailuresOnThisSideKeepNothing) {
  for (const Error& error : {Error("recording too long for a WAV file"),
                             Error("cannot start libcurl").context("http client"),
                             Error("server says no"), Error("server 5xx: odd")}) {
    EXPECT_FALSE(keeps_recording(error)) << error.to_string();
  }
}

}  // namespace
}  // namespace talvane
