// The OpenAI-compatible transcription request on a real server: its answer formats, and its
// refusals in the shape such clients read, under the limits of the helper's own upload.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "api_fixture.h"
#include "server/openai_api.h"

namespace talvane::server {
namespace {

struct Field {
  std::string name;
  std::string value;
};

struct Answer {
  int status = 0;
  std::string body;
};

class OpenaiApiTest : public ServerApiTest {
 protected:
  // POST /v1/audio/transcriptions with `wav` as "file" (none when nullopt) and the fields.
  Answer transcribe(const std::optional<std::string>& wav, const std::vector<Field>& fields,
                    std::string_view token = kToken) const {
    std::vector<FormPart> form;
    if (wav)
      form.push_back({"file", bytes_of(*wav), "speech.wav", "audio/wav"});
    for (const Field& field : fields)
      form.push_back({field.name, bytes_of(field.value), {}, {}});
    HttpRequest request;
    request.url = server_->url() + std::string(kOpenaiTranscriptionPath);
    request.bearer_token = token;
    request.form = form;
    return perform(request);
  }

  Answer get(std::string_view path, std::optional<std::string_view> token) const {
    HttpRequest request;
    request.url = server_->url() + std::string(path);
    request.bearer_token = token;
    return perform(request);
  }

  Answer perform(const HttpRequest& request) const {
    Answer answer;
    ResponseHandler handler;
    handler.on_head = [&answer](const ResponseHead& head) {
      answer.status = head.status;
      return true;
    };
    handler.on_body = [&answer](std::string_view chunk) {
      answer.body.append(chunk);
      return true;
    };
    const HttpOutcome outcome = client_->perform(request, handler);
    EXPECT_TRUE(outcome.transfer.ok()) << outcome.transfer.error().to_string();
    return answer;
  }
};

TEST_F(OpenaiApiTest, AnswersInEachFormatWithTheSameWords) {
  const Answer json = transcribe(speech(), {{"model", "whisper-1"}});
  ASSERT_EQ(json.status, 200) << json.body;
  const auto parsed = nlohmann::json::parse(json.body);
  const std::string words = parsed.at("text").get<std::string>();
  EXPECT_NE(words.find("report"), std::string::npos) << words;
  EXPECT_EQ(parsed.size(), 1u);

  struct Case {
    const char* format;
    std::string expected_start;
  };
  const Case cases[] = {
      {"text", words + "\n"},
      {" JSON ", json.body},
      {"vtt", "WEBVTT\n\n00:00:00.000 --> 00:00:0"},
      {"srt", "1\n00:00:00,000 --> 00:00:0"},
      {"verbose_json", R"({"duration":)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    const Answer answer =
        transcribe(speech(), {{"model", "any-model-at-all"}, {"response_format", c.format}});
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.body.rfind(c.expected_start, 0), 0u) << answer.body;
    EXPECT_NE(answer.body.find(words), std::string::npos) << answer.body;
  }

  // No model, a long prompt and a language: answered all the same.
  const Answer unnamed =
      transcribe(speech(), {{"prompt", std::string(3000, 'p')}, {"language", "en"}});
  EXPECT_EQ(unnamed.status, 200) << unnamed.body;
}

TEST_F(OpenaiApiTest, RefusesInTheClientsShapeUnderTheUploadsLimits) {
  ServerSettings settings;
  settings.port = 0;
  settings.upload.max_audio_seconds = 1;
  start(settings);
  struct Case {
    const char* name;
    std::optional<std::string> wav;
    std::vector<Field> fields;
    std::string token;
    int status;
    const char* type;
    const char* message_part;
  };
  const std::string prompt(5000, 'p');
  const Case cases[] = {
      {"no token",
       speech(),
       {{"model", "whisper-1"}},
       "",
       401,
       "authentication_error",
       "wrong access token"},
      {"too long",
       speech(),
       {{"model", "whisper-1"}},
       std::string(kToken),
       413,
       "invalid_request_error",
       "larger than 1 seconds"},
      {"no file",
       std::nullopt,
       {{"model", "whisper-1"}},
       std::string(kToken),
       400,
       "invalid_request_error",
       "no \"file\" part"},
      {"not a recording",
       std::string("OggS and more"),
       {{"model", "whisper-1"}},
       std::string(kToken),
       400,
       "invalid_request_error",
       "could not decode audio"},
      {"unknown format",
       std::string(speech().substr(0, 44)),
       {{"response_format", "xml"}, {"model", "whisper-1"}},
       std::string(kToken),
       400,
       "invalid_request_error",
       "response_format must be"},
      {"prompt past the form's room for a field",
       std::string(speech().substr(0, 44)),
       {{"prompt", prompt}},
       std::string(kToken),
       400,
       "invalid_request_error",
       "could not be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer answer = transcribe(c.wav, c.fields, c.token);
    EXPECT_EQ(answer.status, c.status);
    const auto parsed = nlohmann::json::parse(answer.body, nullptr, false);
    ASSERT_TRUE(parsed.is_object()) << answer.body;
    const auto& error = parsed.at("error");
    EXPECT_EQ(error.at("type"), c.type);
    EXPECT_NE(error.at("message").get<std::string>().find(c.message_part), std::string::npos)
        << answer.body;
    EXPECT_TRUE(error.at("code").is_null());
  }
}

TEST_F(OpenaiApiTest, ListsOneModelToATokenHolderOnly) {
  const Answer listed = get(kOpenaiModelsPath, kToken);
  ASSERT_EQ(listed.status, 200) << listed.body;
  const auto parsed = nlohmann::json::parse(listed.body);
  EXPECT_EQ(parsed.at("object"), "list");
  ASSERT_EQ(parsed.at("data").size(), 1u);
  EXPECT_EQ(parsed.at("data")[0].at("id"), kOpenaiModelId);

  const std::optional<std::string_view> refused_tokens[] = {std::nullopt, "wrong"};
  for (const auto& token : refused_tokens) {
    const Answer refused = get(kOpenaiModelsPath, token);
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(nlohmann::json::parse(refused.body).at("error").at("type"), "authentication_error");
  }
  // The helper's own endpoints keep their own error shape.
  const Answer helper = get("/v1/talvane", kToken);
  EXPECT_EQ(helper.status, 405);
  EXPECT_TRUE(nlohmann::json::parse(helper.body).at("error").is_string()) << helper.body;
}

}  // namespace
}  // namespace talvane::server
