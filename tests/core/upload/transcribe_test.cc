// transcribe_only against a local server: the WAV it sends, its log lines, the text it picks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/upload/upload.h"
#include "fakes/log_capture.h"
#include "support/http/multipart.h"
#include "support/http/test_server.h"

namespace talvane::testing {
namespace {

std::string answer_json(const std::string& raw, const std::string& text,
                        const std::string& cleanup_error = "null") {
  return R"({"raw":")" + raw + R"(","text":")" + text +
         R"(","cleaned":true,"stt_ms":412,"cleanup_ms":97,"cleanup_error":)" + cleanup_error +
         R"(,"cleanup_engine":"gemini"})";
}

// One server for the suite: the process-wide client keeps its connection open, and a
// server waits for idle connections when it stops.
class TranscribeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { shared_server = new TestServer(); }
  static void TearDownTestSuite() {
    delete shared_server;
    shared_server = nullptr;
  }

  TranscribeTest() : server(*shared_server) {
    config.server_url = server.url();
    config.api_token = "tok-123";
    config.cleanup = true;
    config.cleanup_engine = "Gemini";
  }

  // The WAV bytes of the last upload.
  std::string uploaded_wav() const {
    const RecordedRequest request = server.requests().back();
    auto parts = split_multipart(request.header("Content-Type").value_or(""), request.body);
    EXPECT_TRUE(parts && !parts->empty());
    return parts && !parts->empty() ? (*parts)[0].data : std::string();
  }

  static inline TestServer* shared_server = nullptr;
  TestServer& server;
  Config config;
  LogCapture logs;
};

TEST_F(TranscribeTest, OneSecondAt48kBecomesA32044ByteUpload) {
  server.on("/v1/talvane", Reply(200, answer_json("hello", "Hello.")));
  std::vector<float> samples(48000);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = 0.5f * std::sin(static_cast<float>(i) * 0.05f);
  }
  auto result = transcribe_only(config, samples, 48000);
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  EXPECT_EQ(result->text, "Hello.");
  EXPECT_EQ(uploaded_wav().size(), 32044u);
  EXPECT_TRUE(logs.contains("talvane_helper::macos info wav 32044 bytes")) << logs.lines().size();
  EXPECT_TRUE(logs.contains(
      R"(talvane_helper::macos info stt 412ms cleanup 97ms cleaned=true engine="gemini" err=none)"));

  const RecordedRequest request = server.requests().back();
  EXPECT_EQ(request.header("Authorization"), "Bearer tok-123");
  auto parts = split_multipart(request.header("Content-Type").value_or(""), request.body);
  ASSERT_TRUE(parts);
  EXPECT_EQ((*parts)[1].data, "true");
  EXPECT_EQ((*parts)[2].data, "gemini");
  for (const std::string& line : logs.lines()) {
    EXPECT_EQ(line.find("tok-123"), std::string::npos) << line;
  }
}

TEST_F(TranscribeTest, SixteenKilohertzIsSentUnresampled) {
  server.on("/v1/talvane", Reply(200, answer_json("a", "b")));
  const std::vector<float> samples = {0.5f, -1.5f, 0.25f, 2.0f, -0.5f, 0.0f, 0.1f};
  ASSERT_TRUE(transcribe_only(config, samples, 16000).ok());
  const std::string wav = uploaded_wav();
  ASSERT_EQ(wav.size(), 44u + 2 * samples.size());
  const std::int16_t expected[] = {16384, -32767, 8192, 32767, -16384, 0, 3277};
  for (std::size_t i = 0; i < samples.size(); ++i) {
    auto value = static_cast<std::int16_t>(static_cast<std::uint8_t>(wav[44 + 2 * i]) |
                                           static_cast<std::uint8_t>(wav[45 + 2 * i]) << 8);
    EXPECT_EQ(value, expected[i]) << i;
  }
}

TEST_F(TranscribeTest, EmptyRecordingSendsAHeaderOnlyWav) {
  server.on("/v1/talvane", Reply(200, answer_json("a", "b")));
  ASSERT_TRUE(transcribe_only(config, {}, 44100).ok());
  const std::string wav = uploaded_wav();
  ASSERT_EQ(wav.size(), 44u);
  EXPECT_EQ(wav.substr(4, 4), std::string("\x24\0\0\0", 4));
  EXPECT_EQ(wav.substr(40, 4), std::string("\0\0\0\0", 4));
  EXPECT_TRUE(logs.contains("talvane_helper::macos info wav 44 bytes"));
}

TEST_F(TranscribeTest, ChoosesTextThenRawAndRefusesSilence) {
  struct Case {
    const char* raw;
    const char* text;
    const char* delivered;  // nullptr: "no speech"
  };
  const Case cases[] = {
      {"raw words", "Clean words.", "Clean words."},
      {"", "  Clean, padded.  ", "  Clean, padded.  "},
      {" raw only ", "", " raw only "},
      {"", "", nullptr},
      {"  \\t ", "", nullptr},
      {"raw words", "   ", nullptr},
      {"raw words", "\\u00a0\\u2003", nullptr},
  };
  const std::vector<float> samples(1600, 0.1f);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.raw) + "|" + c.text);
    server.on("/v1/talvane", Reply(200, answer_json(c.raw, c.text)));
    auto result = transcribe_only(config, samples, 16000);
    if (c.delivered == nullptr) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().to_string(), "no speech");
    } else {
      ASSERT_TRUE(result.ok()) << result.error().to_string();
      EXPECT_EQ(result->text, c.delivered);
    }
  }
}

TEST_F(TranscribeTest, CleanupErrorOnlyWhenAskedForAndNotBlank) {
  struct Case {
    bool cleanup;
    const char* cleanup_error_json;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {true, R"(" Gemini quota exceeded ")", " Gemini quota exceeded "},
      {true, R"("   ")", std::nullopt},
      {true, "null", std::nullopt},
      {false, R"("Gemini quota exceeded")", std::nullopt},
  };
  const std::vector<float> samples(1600, 0.1f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cleanup_error_json);
    config.cleanup = c.cleanup;
    server.on("/v1/talvane", Reply(200, answer_json("raw", "text", c.cleanup_error_json)));
    auto result = transcribe_only(config, samples, 16000);
    ASSERT_TRUE(result.ok()) << result.error().to_string();
    EXPECT_EQ(result->text, "text");
    EXPECT_EQ(result->cleanup_error, c.expected);
  }
  EXPECT_TRUE(logs.contains(
      R"(talvane_helper::macos info stt 412ms cleanup 97ms cleaned=true engine="gemini" )"
      R"(err=" Gemini quota exceeded ")"));
}

TEST_F(TranscribeTest, ServerErrorsPassUnchanged) {
  server.on("/v1/talvane", Reply(401, R"({"detail":"bad token"})"));
  auto result = transcribe_only(config, std::vector<float>(160, 0.0f), 16000);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().to_string(), R"(server 401 Unauthorized: "{\"detail\":\"bad token\"}")");

  server.on("/v1/talvane", Reply(200, "{}"));
  auto unreadable = transcribe_only(config, std::vector<float>(160, 0.0f), 16000);
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error().outermost(), R"(bad JSON: "{}")");
}

TEST_F(TranscribeTest, AnOpenaiServerGetsItsOwnRequestWithTheModelAndNoCleanup) {
  server.on("/v1/audio/transcriptions", Reply(200, R"({"text":"Hello, world."})"));
  config.server_api = "openai";
  config.model = "small.en";
  const std::vector<float> samples(1600, 0.25f);
  auto result = transcribe_only(config, samples, 16000);
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  EXPECT_EQ(result->text, "Hello, world.");
  EXPECT_FALSE(result->cleanup_error);

  const RecordedRequest request = server.requests().back();
  EXPECT_EQ(request.target, "/v1/audio/transcriptions");
  EXPECT_EQ(request.header("Authorization"), "Bearer tok-123");
  auto parts = split_multipart(request.header("Content-Type").value_or(""), request.body);
  ASSERT_TRUE(parts);
  ASSERT_EQ(parts->size(), 3u);
  EXPECT_EQ((*parts)[0].data.size(), 44u + 2 * samples.size());
  EXPECT_EQ((*parts)[1].name, "model");
  EXPECT_EQ((*parts)[1].data, "small.en");
  EXPECT_EQ((*parts)[2].name, "response_format");
}

}  // namespace
}  // namespace talvane::testing
