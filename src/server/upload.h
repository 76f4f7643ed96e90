// The answer to one upload once its form has been read: recognition, clean-up and the JSON
// record the helper reads.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "server/recognizer.h"

namespace talvane::server {

struct UploadForm {
  std::optional<std::string> file;  // the WAV
  std::string cleanup;              // "true" asks for clean-up
  std::string cleanup_engine;
};

struct UploadAnswer {
  int status = 200;
  std::string body;  // JSON
  // What the request's log line says about it; the transcript only when asked for.
  std::string summary;
};

struct UploadSettings {
  std::size_t max_audio_seconds = 600;
  bool log_transcripts = false;
};

UploadAnswer answer_upload(const UploadForm& form, RecognizerPool& recognizers,
                           const UploadSettings& settings);

// {"error": message}, the body of every failure.
std::string error_body(std::string_view message);

}  // namespace talvane::server
