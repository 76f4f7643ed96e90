// Which failed transcriptions keep their recording, judged on the errors the real client
// gives for each kind of server answer.
#include "core/dictation/keep_outcome.h"

#include <chrono>
#include <span>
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

// The two kinds of server the utility uploads to, each with its path and the shape of its
// answers: the failures must be judged alike whichever one failed.
struct ServerKind {
  const char* name;
  const char* path;
  const char* answer;
  const char* silence;
  Result<TalvaneResponse> (*upload)(const HttpClient&, const std::string& url,
                                    std::span<const std::uint8_t> wav);
};
const ServerKind kKinds[] = {
    {"talvane", "/v1/talvane",
     R"({"raw":"hello","text":"Hello.","cleaned":false,"stt_ms":1,"cleanup_ms":0,)"
     R"("cleanup_error":null,"cleanup_engine":null})",
     R"({"raw":"","text":"","cleaned":false,"stt_ms":1,"cleanup_ms":0,)"
     R"("cleanup_error":null,"cleanup_engine":null})",
     [](const HttpClient& client, const std::string& url, std::span<const std::uint8_t> wav) {
       return talvane(client, url, "token", wav, false, "local");
     }},
    {"openai", "/v1/audio/transcriptions", R"({"text":"Hello."})", R"({"text":""})",
     [](const HttpClient& client, const std::string& url, std::span<const std::uint8_t> wav) {
       return openai_transcribe(client, url, "token", wav, "whisper-1");
     }},
};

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

  for (const ServerKind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    const struct {
      const char* name;
      std::optional<Reply> reply;  // none: nothing listens
      bool kept;
    } cases[] = {
        {"nothing listens", std::nullopt, true},
        {"no answer in time", Reply(200, kind.answer).after(std::chrono::seconds(2)), true},
        {"500", Reply(500, R"({"error":"model crashed"})"), true},
        {"502 from a proxy", Reply(502, "<html>Bad Gateway</html>", "text/html"), true},
        {"503", Reply(503, R"({"error":"loading"})"), true},
        {"408", Reply(408, ""), true},
        {"429", Reply(429, R"({"error":"slow down"})"), true},
        {"an answer that is no JSON", Reply(200, "<html>portal login</html>", "text/html"), true},
        {"an answer that breaks off", Reply(200, kind.answer).broken_after(10), true},
        {"an answer over the size limit", Reply(200, std::string(2 << 20, ' ')), true},
        {"no speech", Reply(200, kind.silence), false},
        {"401: a wrong token is refused again", Reply(401, R"({"error":"bad token"})"), false},
        {"400: audio it cannot decode", Reply(400, R"({"error":"decode audio"})"), false},
        {"413: too large for it", Reply(413, ""), false},
    };
    // One server for every answer: stopping one waits out the client's pooled connection.
    TestServer server;
    const std::string nothing_listens = stopped_server_url();
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      if (c.reply)
        server.on(kind.path, *c.reply);
      const std::string& url = c.reply ? server.url() : nothing_listens;
      const auto result = take_answer(Config{}, kind.upload(**client, url, wav));
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(keeps_recording(result.error()), c.kept) << result.error().to_string();
    }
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
