// The upload and the start-up check for an OpenAI-compatible server, against a stand-in that
// follows that API: the request on the wire, its refusals and the labels they end in.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "client_fixture.h"
#include "core/base/text.h"
#include "core/dictation/short_err.h"
#include "core/net/client.h"
#include "support/http/multipart.h"

namespace talvane::testing {
namespace {

using namespace std::chrono_literals;

// The one token that documented_api accepts; any other ends in its 401.
constexpr const char* kToken = "sk-local-123";
// The stand-in's largest accepted file, small so that the test can pass it.
constexpr std::size_t kMaxFileBytes = 64;

// The message and type are pasted in unescaped, so they must hold no quotes or backslashes. The
// refusal test builds its expected bodies here too, which lets it compare them exactly.
std::string openai_error(const std::string& message, const std::string& type) {
  return R"({"error":{"message":")" + message + R"(","type":")" + type +
         R"(","param":null,"code":null}})";
}

// What an OpenAI-compatible server does with a transcription request: the bearer token, a
// multipart form with "file" and "model", a file within its size limit; a model it cannot
// load fails on its side.
Reply documented_api(const RecordedRequest& request) {
  if (request.method != "POST")
    return Reply(405, openai_error("method not allowed", "invalid_request_error"));
  if (request.header("Authorization") != std::string("Bearer ") + kToken)
    return Reply(401, openai_error("Incorrect API key provided", "invalid_request_error"));
  // A missing Content-Type becomes an empty string, which leaves the form without a boundary to
  // split at.
  auto parts = split_multipart(request.header("Content-Type").value_or(""), request.body);
  if (!parts)
    return Reply(400, openai_error("expected multipart/form-data", "invalid_request_error"));
  const MultipartPart* file = nullptr;
  const MultipartPart* model = nullptr;
  // The pointers refer into parts, which lives until the reply is built. If a name occurs twice,
  // the last part wins.
  for (const MultipartPart& part : *parts) {
    if (part.name == "file")
      file = &part;
    if (part.name == "model")
      model = &part;
  }
  if (file == nullptr || model == nullptr || model->data.empty())
    return Reply(400, openai_error("file and model are required", "invalid_request_error"));
  // The size is checked before the format, so a file of 65 times 'R' gets 413 although it lacks
  // the RIFF mark as well. Exactly 64 bytes would pass.
  if (file->data.size() > kMaxFileBytes)
    return Reply(413, openai_error("Maximum content size limit exceeded", "invalid_request_error"));
  // Searching backwards from position 0 can only match at the start, so this asks whether the file
  // begins with RIFF.
  if (file->data.rfind("RIFF", 0) != 0)
    return Reply(400, openai_error("Invalid file format.", "invalid_request_error"));
  if (model->data == "broken-model")
    return Reply(500, openai_error("the model failed to load", "server_error"));
  // The answer repeats the model it received, so a test can tell from the text that the right one
  // arrived.
  return Reply(200, R"({"text":"Hello from )" + model->data + R"(."})");
}

// Each test gets its own server and client, so handlers and recorded requests do not mix. The
// client is declared after the server and so is released before it.
class OpenaiTest : public ::testing::Test {
 protected:
  TestServer server;
  std::shared_ptr<HttpClient> client = make_client(test_ca().pem());
  // Bytes that a text-minded sender would mangle: NUL, CR, LF, high bytes.
  std::vector<std::uint8_t> wav = {'R', 'I', 'F', 'F', 0, 0, '\r', '\n', 0xff, 0x80, '-', '-'};
};

TEST_F(OpenaiTest, SendsTheDocumentedFormAndReadsTheText) {
  server.on("/v1/audio/transcriptions", documented_api);
  auto answer = openai_transcribe(*client, server.url(), kToken, wav, "large-v3");
  ASSERT_TRUE(answer.ok()) << answer.error().to_string();
  // This API returns just a text, so it fills both raw and text, and the clean-up and timing
  // fields must hold their neutral values.
  EXPECT_EQ(*answer, (TalvaneResponse{.raw = "Hello from large-v3.",
                                      .text = "Hello from large-v3.",
                                      .cleaned = false,
                                      .stt_ms = 0,
                                      .cleanup_ms = 0,
                                      .cleanup_error = std::nullopt,
                                      .cleanup_engine = std::nullopt}));

  // at() throws if nothing was recorded, where operator[] would read past the end.
  const RecordedRequest request = server.requests().at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/v1/audio/transcriptions");
  EXPECT_EQ(request.header_count("Authorization"), 1u);
  EXPECT_EQ(request.header("User-Agent"), "talvane-helper/0.4.2");
  auto parts = split_multipart(request.header("Content-Type").value_or(""), request.body);
  ASSERT_TRUE(parts);
  // Exactly three parts, in this order. The server's handler looks parts up by name and ignores
  // the third, so only these checks hold the order and response_format in place.
  ASSERT_EQ(parts->size(), 3u);
  EXPECT_EQ((*parts)[0].name, "file");
  EXPECT_EQ((*parts)[0].filename, "audio.wav");
  EXPECT_EQ((*parts)[0].content_type, "audio/wav");
  // Building the string from iterators keeps the NUL bytes, so the whole file is compared and not
  // just its first four characters.
  EXPECT_EQ((*parts)[0].data, std::string(wav.begin(), wav.end()));
  EXPECT_EQ((*parts)[1].name, "model");
  EXPECT_EQ((*parts)[1].data, "large-v3");
  // Only the file part carries a type of its own; the model is a plain form field.
  EXPECT_FALSE((*parts)[1].content_type);
  EXPECT_EQ((*parts)[2].name, "response_format");
  EXPECT_EQ((*parts)[2].data, "json");
}

TEST_F(OpenaiTest, AppendsTheEndpointToAServerPath) {
  server.on("/whisper/v1/audio/transcriptions", documented_api);
  // The endpoint is added after the path already in the URL, giving
  // /whisper/v1/audio/transcriptions. If the path were dropped, the request would miss this
  // handler.
  auto answer = openai_transcribe(*client, server.url() + "/whisper", kToken, wav, "whisper-1");
  ASSERT_TRUE(answer.ok()) << answer.error().to_string();
  EXPECT_EQ(answer->text, "Hello from whisper-1.");
}

TEST_F(OpenaiTest, RefusalsKeepTheStatusAndTheBodyAndEndInTheUsualLabels) {
  server.on("/v1/audio/transcriptions", documented_api);
  struct Case {
    const char* name;
    std::string token;
    std::vector<std::uint8_t> file;
    std::string model;
    std::string status;
    std::string body;
  };
  const std::vector<std::uint8_t> good = wav;
  // Each case fails at a different check. "OggS" is small enough to pass the size limit and fails
  // on format; the 65-byte file fails on size; the last two send a good file with a wrong token or
  // a model that cannot load.
  const Case cases[] = {
      {"bad file",
       kToken,
       {'O', 'g', 'g', 'S'},
       "whisper-1",
       "400 Bad Request",
       openai_error("Invalid file format.", "invalid_request_error")},
      {"wrong token", "sk-wrong", good, "whisper-1", "401 Unauthorized",
       openai_error("Incorrect API key provided", "invalid_request_error")},
      {"file too large", kToken, std::vector<std::uint8_t>(kMaxFileBytes + 1, 'R'), "whisper-1",
       "413 Content Too Large",
       openai_error("Maximum content size limit exceeded", "invalid_request_error")},
      {"server fault", kToken, good, "broken-model", "500 Internal Server Error",
       openai_error("the model failed to load", "server_error")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = openai_transcribe(*client, server.url(), c.token, c.file, c.model);
    ASSERT_FALSE(answer.ok());
    // The error keeps the status line and the whole body, quoted and escaped, while short_err
    // reduces all four to the same label.
    EXPECT_EQ(answer.error().to_string(), "server " + c.status + ": " + escaped_quoted(c.body));
    EXPECT_EQ(short_err(answer.error()), "Failed");
  }
}

TEST_F(OpenaiTest, AnswersThatAreNotATranscriptAreBadJson) {
  // Each body comes with status 200, so only reading it can fail: plain text, an array, an object
  // without "text", a "text" that is a number, and nothing at all.
  const char* bodies[] = {"Hello there", R"(["text"])", R"({"transcript":"hi"})", R"({"text":5})",
                          ""};
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    // Registering the same path again replaces the earlier reply, so each round meets its own
    // body.
    server.on("/v1/audio/transcriptions", Reply(200, body));
    auto answer = openai_transcribe(*client, server.url(), kToken, wav, "whisper-1");
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().to_string().rfind("bad JSON: ", 0), 0u) << answer.error().to_string();
  }
  // Fields that the client does not know must not spoil an answer whose "text" is a string.
  server.on("/v1/audio/transcriptions",
            Reply(200, R"({"text":"Fine.","language":"en","duration":1.5,"segments":[]})"));
  auto extra = openai_transcribe(*client, server.url(), kToken, wav, "whisper-1");
  ASSERT_TRUE(extra.ok()) << extra.error().to_string();
  EXPECT_EQ(extra->text, "Fine.");
}

TEST_F(OpenaiTest, ASlowAnswerTimesOutAsNoServer) {
  // The fixture's client gives a request 1.5 seconds.
  server.on("/v1/audio/transcriptions", Reply(200, R"({"text":"late"})").after(3000ms));
  auto answer = openai_transcribe(*client, server.url(), kToken, wav, "whisper-1");
  ASSERT_FALSE(answer.ok());
  const std::string message = answer.error().to_string();
  EXPECT_EQ(message.rfind("transcription request failed: ", 0), 0u) << message;
  EXPECT_NE(message.find("timed out"), std::string::npos) << message;
  // The label is the same as for a refused connection; only the full message tells a time-out
  // apart.
  EXPECT_EQ(short_err(answer.error()), "No server");
}

TEST_F(OpenaiTest, NoServerThereIsNoServer) {
  // The URL's server has already stopped, so the connection itself fails and the error carries the
  // request prefix instead of a "server" status.
  auto answer = openai_transcribe(*client, refused_url(), kToken, wav, "whisper-1");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().to_string().rfind("transcription request failed: ", 0), 0u);
  EXPECT_EQ(short_err(answer.error()), "No server");
}

TEST_F(OpenaiTest, StartUpCheckAsksForTheModelsAndFailsOnlyWithoutAnAnswerOrTheToken) {
  struct Case {
    int status;
    const char* error;  // nullptr: reachable
  };
  // Any answer shows that the server is there, so even 404 and 500 pass. Only 401 and 403 fail,
  // because they speak about the token.
  const Case cases[] = {
      {200, nullptr},
      {404, nullptr},
      {500, nullptr},
      {401, "models 401 Unauthorized: the token was refused"},
      {403, "models 403 Forbidden: the token was refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    server.on("/v1/models", Reply(c.status, R"({"object":"list","data":[]})"));
    auto checked = check_openai_server(*client, server.url(), kToken);
    if (c.error == nullptr) {
      EXPECT_TRUE(checked.ok()) << checked.error().to_string();
    } else {
      ASSERT_FALSE(checked.ok());
      EXPECT_EQ(checked.error().to_string(), c.error);
    }
  }
  // These are the five requests of the loop; the check below goes to another address and is not
  // recorded here.
  for (const RecordedRequest& request : server.requests()) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/v1/models");
    EXPECT_EQ(request.header("Authorization"), std::string("Bearer ") + kToken);
  }

  auto refused = check_openai_server(*client, refused_url(), kToken);
  ASSERT_FALSE(refused.ok());
  // Without any answer the error begins with the failed request, not with a status as for a
  // refused token.
  EXPECT_EQ(refused.error().to_string().rfind("models request failed: ", 0), 0u);
}

}  // namespace
}  // namespace talvane::testing
