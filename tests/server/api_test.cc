// The server's API as the helper meets it: the helper's own client against the real server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "api_fixture.h"
#include "core/base/text.h"
#include "core/config/config.h"
#include "core/dictation/short_err.h"
#include "core/upload/upload.h"
#include "server/tidy.h"
#include "support/speech.h"

namespace talvane::server {
namespace {

using talvane::testing::silent_wav;
using talvane::testing::word_error_rate;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST_F(ServerApiTest, AValidUploadIsRecognisedAndCleanedUpAsAsked) {
  struct Case {
    bool cleanup;
    const char* engine;
    bool tidied;
    std::optional<std::string> cleanup_engine;
    std::optional<std::string> cleanup_error;
  };
  const Case cases[] = {
      {false, "local", false, std::nullopt, std::nullopt},
      {true, "local", true, "local", std::nullopt},
      // Only the local clean-up lives here: the raw text comes back with a short reason.
      {true, "gemini", false, std::nullopt, "gemini unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "cleanup " << c.cleanup << " engine " << c.engine);
    auto answer = upload(speech(), c.cleanup, c.engine);
    ASSERT_TRUE(answer.ok()) << answer.error().to_string();
    EXPECT_LE(word_error_rate(kSentence, answer->raw), 0.15) << answer->raw;
    EXPECT_EQ(answer->raw, fold_ascii_lower(answer->raw)) << "as recognised, in lower case";
    EXPECT_EQ(answer->text, c.tidied ? tidy_transcript(answer->raw) : answer->raw);
    EXPECT_EQ(answer->cleaned, c.tidied);
    EXPECT_EQ(answer->cleanup_engine, c.cleanup_engine);
    EXPECT_EQ(answer->cleanup_error, c.cleanup_error);
    EXPECT_GT(answer->stt_ms, 0u);
    if (!c.tidied) {
      EXPECT_EQ(answer->cleanup_ms, 0u);
    }
  }
}

TEST_F(ServerApiTest, RefusalsReachTheHelperAsClearErrors) {
  std::string wrong_rate = speech();
  wrong_rate.replace(24, 4, std::string("\x44\xac\x00\x00", 4));  // 44100 Hz
  struct Case {
    const char* what;
    std::string wav;
    std::string token;
    std::string status;
    std::string message;
    std::string_view label;
  };
  const Case cases[] = {
      {"a wrong token", speech(), "not-the-token", "server 401 ", "missing or wrong access token",
       "Failed"},
      {"no token", speech(), "", "server 401 ", "missing or wrong access token", "Failed"},
      {"a file that is no WAV", "this is not a recording", std::string(kToken), "server 400 ",
       "could not decode audio: not a RIFF/WAVE file", "Bad audio"},
      {"a WAV cut off in its header", speech().substr(0, 30), std::string(kToken), "server 400 ",
       "could not decode audio: the", "Bad audio"},
      {"a wrong sample rate", wrong_rate, std::string(kToken), "server 400 ",
       "could not decode audio: 44100 Hz, expected 16000 Hz", "Bad audio"},
  };
  for (const Case& c : cases) {
    auto answer = upload(c.wav, false, "local", c.token);
    ASSERT_FALSE(answer.ok()) << c.what;
    EXPECT_THAT(answer.error().to_string(), AllOf(StartsWith(c.status), HasSubstr(c.message)))
        << c.what;
    EXPECT_EQ(short_err(answer.error()), c.label) << c.what;
  }
  EXPECT_TRUE(upload(speech()).ok()) << "the server keeps serving";
}

TEST_F(ServerApiTest, SilenceComesBackAsNoSpeech) {
  // Also with the local clean-up, which must not turn nothing into a lone full stop.
  auto answer = upload(silent_wav(16000), true, "local");
  ASSERT_TRUE(answer.ok()) << answer.error().to_string();
  EXPECT_EQ(answer->raw, "");
  EXPECT_EQ(answer->text, "");

  Config config;
  config.server_url = server_->url();
  config.api_token = std::string(kToken);
  config.cleanup = true;
  const std::vector<float> silence(16000, 0.0f);
  auto transcribed = transcribe_only(config, silence, 16000);
  ASSERT_FALSE(transcribed.ok());
  EXPECT_EQ(short_err(transcribed.error()), "No speech");
}

TEST_F(ServerApiTest, RecordingsAboveTheCapAreRefusedAndTheServerKeepsServing) {
  // The default cap, by one second more: the body is refused before it is recognised.
  const std::size_t cap = UploadSettings{}.max_audio_seconds;
  auto oversized = upload(silent_wav((cap + 1) * 16000));
  ASSERT_FALSE(oversized.ok());
  EXPECT_THAT(
      oversized.error().to_string(),
      AllOf(StartsWith("server 413 "),
            HasSubstr(fmt::format("the request is larger than {} seconds of audio allow", cap))));
  EXPECT_TRUE(health(*client_, server_->url()).ok());

  ServerSettings settings;
  settings.port = 0;
  settings.upload.max_audio_seconds = 2;
  start(settings);
  struct Case {
    std::size_t samples;
    std::string refusal;  // empty: accepted
  };
  const Case cases[] = {
      {2 * 16000, ""},
      {2 * 16000 + 1, "the recording is longer than 2 seconds"},
      {3 * 16000, "the request is larger than 2 seconds of audio allow"},
  };
  for (const Case& c : cases) {
    auto answer = upload(silent_wav(c.samples));
    if (c.refusal.empty()) {
      EXPECT_TRUE(answer.ok()) << answer.error().to_string();
    } else {
      ASSERT_FALSE(answer.ok()) << c.samples << " samples";
      EXPECT_THAT(answer.error().to_string(),
                  AllOf(StartsWith("server 413 "), HasSubstr(c.refusal)));
    }
  }
  EXPECT_TRUE(upload(silent_wav(16000)).ok()) << "the server keeps serving";
}

TEST_F(ServerApiTest, UploadsAtOnceAreAllRecognised) {
  // One more than the pool holds: two recognise together, the third waits for a recogniser.
  std::vector<std::future<Result<TalvaneResponse>>> uploads;
  for (int i = 0; i < 3; ++i)
    uploads.push_back(std::async(std::launch::async, [this] { return upload(speech(), true); }));
  for (auto& pending : uploads) {
    auto answer = pending.get();
    ASSERT_TRUE(answer.ok()) << answer.error().to_string();
    EXPECT_LE(word_error_rate(kSentence, answer->text), 0.15) << answer->text;
  }
}

}  // namespace
}  // namespace talvane::server
