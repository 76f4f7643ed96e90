/*
 * Turns the outcome of a recognition into the JSON answer for an upload and a one-line summary for
 * the log. A failed recognition leaves through the same refusal path as other errors, with status
 * 500. Otherwise a record is filled with the raw words, optionally tidied, then serialised. A
 * clean-up engine that is not available does not fail the upload: the raw words still go out, with
 * the reason beside them.
 */
#include "server/upload.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/base/text.h"
#include "core/net/http_client.h"
#include "server/tidy.h"
#include "server/wav_reader.h"

namespace talvane::server {
namespace {

constexpr std::string_view kLocalEngine = "local";

// Short enough for the helper's overlay, which shows it for a moment.
std::string unavailable_engine_message(std::string_view engine) {
  // The name comes from the form and ends up in both the answer and the log line, so an empty,
  // long or oddly spelled one is replaced: "a b" gives "engine unavailable".
  const bool plain = !engine.empty() && engine.size() <= 24 &&
                     std::all_of(engine.begin(), engine.end(), [](char c) {
                       return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                              (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
                     });
  return fmt::format("{} unavailable", plain ? engine : "engine");
}

std::size_t word_count(std::string_view words) {
  std::size_t count = 0;
  bool in_word = false;
  for (char c : words) {
    const bool blank = c == ' ';
    // Counts a word at its first character, so repeated or outer blanks add nothing: " a  b "
    // gives 2.
    count += !blank && !in_word ? 1 : 0;
    in_word = !blank;
  }
  return count;
}

}  // namespace

std::string error_body(std::string_view message) {
  // With the replace handler, invalid UTF-8 becomes a replacement character; the default handler
  // would throw.
  return nlohmann::json{{"error", message}}.dump(-1, ' ', false,
                                                 nlohmann::json::error_handler_t::replace);
}

std::size_t default_max_audio_seconds() {
  return static_cast<std::size_t>(
      std::chrono::duration_cast<std::chrono::seconds>(default_client_settings().request_timeout)
          .count());
}

UploadAnswer refusal(int status, std::string message) {
  UploadAnswer answer;
  answer.status = status;
  // Must come before the move below, which may leave message empty.
  answer.body = error_body(message);
  answer.summary = std::move(message);
  return answer;
}

AnswerRules talvane_answer_rules() {
  return {{}, answer_recognition};
}

UploadAnswer answer_recognition(const Result<Recognition>& recognition, std::size_t samples,
                                const UploadFields& fields, const UploadSettings& settings) {
  if (!recognition)
    return refusal(500, recognition.error().to_string());
  const std::string& raw = recognition->words;

  // Starts as the answer without clean-up; the branches below overwrite only what differs.
  nlohmann::json record = {
      {"raw", raw},
      {"text", raw},
      {"cleaned", false},
      {"stt_ms", recognition->took.count()},
      {"cleanup_ms", 0},
      {"cleanup_error", nullptr},
      {"cleanup_engine", nullptr},
  };
  std::string cleanup_note;
  if (fields.cleanup == "true") {
    if (fields.cleanup_engine == kLocalEngine) {
      const auto start = std::chrono::steady_clock::now();
      record["text"] = tidy_transcript(raw);
      record["cleanup_ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count();
      record["cleaned"] = true;
      record["cleanup_engine"] = kLocalEngine;
      cleanup_note = ", cleaned by local";
    } else {
      const std::string message = unavailable_engine_message(fields.cleanup_engine);
      record["cleanup_error"] = message;
      cleanup_note = ", clean-up: " + message;
    }
  }

  UploadAnswer answer;
  answer.body = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // The cast keeps the fraction: 24000 samples show as 1.50 s. Words are counted before tidying,
  // so a spoken "comma" counts as one.
  answer.summary = fmt::format("{:.2f} s audio, stt {} ms, {} words{}",
                               static_cast<double>(samples) / kSampleRate,
                               recognition->took.count(), word_count(raw), cleanup_note);
  if (settings.log_transcripts)
    answer.summary += ", text " + escaped_quoted(record["text"].get<std::string>());
  return answer;
}

}  // namespace talvane::server
