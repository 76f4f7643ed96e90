// The answer to one upload once its recording has been heard: recognition's outcome, clean-up
// and the JSON record the helper reads.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "server/recognizer.h"

namespace talvane::server {

// The form's fields besides the recording: the helper's, then those of the OpenAI-compatible
// transcription request. Each holds what the form sent, or nothing.
struct UploadFields {
  std::string cleanup;  // "true" asks for clean-up
  std::string cleanup_engine;
  std::string model;
  std::string language;
  std::string response_format;
  std::string temperature;
};

struct UploadAnswer {
  int status = 200;
  std::string body;  // JSON unless content_type says otherwise
  std::string content_type = "application/json";
  // What the request's log line says about it; the transcript only when asked for.
  std::string summary;
};

// The helper gives an upload, recognition included, its client's request limit (120 s).
// Recognition runs well under half as long as the recording even on a slow machine, and a
// streamed recording is mostly recognised while it arrives: so a recording as long as that
// limit still comes back within it, and that is the default longest recording.
std::size_t default_max_audio_seconds();

struct UploadSettings {
  std::size_t max_audio_seconds = default_max_audio_seconds();
  bool log_transcripts = false;
};

// The answer with the words of `samples` samples of audio.
UploadAnswer answer_recognition(const Result<Recognition>& recognition, std::size_t samples,
                                const UploadFields& fields, const UploadSettings& settings);

// How one kind of upload checks its fields once the form is whole (a refusal, or none when
// they will do; no check when empty) and makes its answer from the words.
struct AnswerRules {
  std::function<std::optional<UploadAnswer>(const UploadFields&)> check;
  std::function<UploadAnswer(const Result<Recognition>&, std::size_t samples, const UploadFields&,
                             const UploadSettings&)>
      answer;
};

// The helper's own upload: answer_recognition, no check.
AnswerRules talvane_answer_rules();

// A failure: {"error": message}, and the message for the log.
UploadAnswer refusal(int status, std::string message);

// {"error": message}, the body of every failure.
std::string error_body(std::string_view message);

}  // namespace talvane::server
