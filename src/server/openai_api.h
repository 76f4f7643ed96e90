// The transcription request that OpenAI-compatible servers answer, so that other tools can use
// this server: POST /v1/audio/transcriptions (a multipart form with "file" and "model") and
// GET /v1/models. The token, the limits and the handling of hostile clients are the helper
// upload's; only the fields, the answer's shape and the error bodies differ.
#pragma once

#include <string>
#include <string_view>

#include "server/upload.h"

namespace talvane::server {

inline constexpr std::string_view kOpenaiTranscriptionPath = "/v1/audio/transcriptions";
inline constexpr std::string_view kOpenaiModelsPath = "/v1/models";
// The one model listed. Any model a client names is accepted: there is only one recogniser.
inline constexpr std::string_view kOpenaiModelId = "talvane-pocketsphinx-en-us";

// The answer formats: "json" (also when none is given), "text", "verbose_json", "srt", "vtt".
// Another format is refused with 400 before the recording is recognised; the model is named in
// the request's log line only.
AnswerRules openai_answer_rules();

// The body of GET /v1/models.
std::string openai_models_body();

// A failure's body in the shape such clients read, {"error": {"message", "type", "param",
// "code"}}, from the helper's {"error": message}.
std::string openai_error_body(int status, std::string_view helper_body);

}  // namespace talvane::server
