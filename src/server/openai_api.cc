/*
 * Fits the multipart upload to another answer format: openai_answer_rules hands out one function
 * that checks the fields and can refuse, and one that turns a recognition into a body, a content
 * type and a log summary. Both read the format through format_of, so they agree on it. The second
 * relies on the first having run, as it would answer an unknown format as json. The model list and
 * the error body are built apart from that path and share only dump with it. Nothing here keeps
 * state between requests.
 */
#include "server/openai_api.h"

#include <cmath>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/base/text.h"
#include "server/wav_reader.h"

namespace talvane::server {
namespace {

using Json = nlohmann::json;

constexpr std::size_t kMaxLoggedModel = 64;

// Compact, on one line. Invalid UTF-8 is replaced by U+FFFD; the library's default handler would
// throw on it instead.
std::string dump(const Json& json) {
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// "hh:mm:ss" and the milliseconds after `separator`, as subtitles write a time.
std::string subtitle_time(double seconds, char separator) {
  // Rounded once, before the split, so that a carry reaches the larger units: 59.9996 s becomes
  // 60000 ms and is written 00:01:00,000, not with 60 in the seconds.
  const auto total_ms = static_cast<long long>(std::llround(seconds * 1000.0));
  return fmt::format("{:02}:{:02}:{:02}{}{:03}", total_ms / 3'600'000, total_ms / 60'000 % 60,
                     total_ms / 1000 % 60, separator, total_ms % 1000);
}

// Trimmed and lowercased, so " SRT " means "srt"; an empty or blank field means "json".
std::string format_of(const UploadFields& fields) {
  const std::string format = fold_ascii_lower(trim_unicode(fields.response_format));
  return format.empty() ? "json" : format;
}

bool known_format(std::string_view format) {
  return format == "json" || format == "text" || format == "verbose_json" || format == "srt" ||
         format == "vtt";
}

// An empty result lets the upload go on; an answer ends it.
std::optional<UploadAnswer> check_fields(const UploadFields& fields) {
  if (!known_format(format_of(fields)))
    return refusal(400, "response_format must be json, text, verbose_json, srt or vtt");
  return std::nullopt;
}

// The words as one segment over the whole recording: the recogniser gives no finer times.
UploadAnswer transcription(const Result<Recognition>& recognition, std::size_t samples,
                           const UploadFields& fields, const UploadSettings& settings) {
  if (!recognition)
    return refusal(500, recognition.error().to_string());
  const std::string& words = recognition->words;
  // Converted before the division, which keeps the fraction: at 16 kHz, 40000 samples are 2.5 s.
  const double seconds = static_cast<double>(samples) / kSampleRate;
  const std::string format = format_of(fields);

  UploadAnswer answer;
  if (format == "text") {
    answer.body = words + "\n";
    answer.content_type = "text/plain; charset=utf-8";
  } else if (format == "srt") {
    answer.body = fmt::format("1\n{} --> {}\n{}\n\n", subtitle_time(0, ','),
                              subtitle_time(seconds, ','), words);
    answer.content_type = "text/plain; charset=utf-8";
  } else if (format == "vtt") {
    answer.body = fmt::format("WEBVTT\n\n{} --> {}\n{}\n\n", subtitle_time(0, '.'),
                              subtitle_time(seconds, '.'), words);
    answer.content_type = "text/vtt; charset=utf-8";
  } else if (format == "verbose_json") {
    // The zeros and the empty token list only fill the segment's fields; none of them is measured.
    answer.body = dump({
        {"task", "transcribe"},
        {"language", "english"},
        {"duration", seconds},
        {"text", words},
        {"segments", Json::array({{{"id", 0},
                                   {"seek", 0},
                                   {"start", 0.0},
                                   {"end", seconds},
                                   {"text", words},
                                   {"tokens", Json::array()},
                                   {"temperature", 0.0},
                                   {"avg_logprob", 0.0},
                                   {"compression_ratio", 0.0},
                                   {"no_speech_prob", 0.0}}})},
    });
  } else {
    answer.body = dump({{"text", words}});
  }

  const std::string model(trim_unicode(fields.model));
  // The name comes from the client, so it is cut to length and then quoted; cutting after the
  // quoting could split an escape or lose the closing quote.
  answer.summary = fmt::format(
      "{:.2f} s audio, stt {} ms, model {}, format {}", seconds, recognition->took.count(),
      model.empty() ? std::string("none") : escaped_quoted(first_scalars(model, kMaxLoggedModel)),
      format);
  if (settings.log_transcripts)
    answer.summary += ", text " + escaped_quoted(words);
  return answer;
}

// The busy statuses are matched before the general rule, which would call 503 a server_error. With
// that rule 500 gives server_error and 413 gives invalid_request_error.
std::string_view error_type(int status) {
  switch (status) {
    case 401:
      return "authentication_error";
    case 429:
    case 503:
      return "server_busy";
    default:
      return status >= 500 ? "server_error" : "invalid_request_error";
  }
}

}  // namespace

AnswerRules openai_answer_rules() {
  return {check_fields, transcription};
}

std::string openai_models_body() {
  return dump({{"object", "list"},
               {"data", Json::array({{{"id", kOpenaiModelId},
                                      {"object", "model"},
                                      {"created", 0},
                                      {"owned_by", "talvane"}}})}});
}

std::string openai_error_body(int status, std::string_view helper_body) {
  std::string message;
  // With exceptions off, a body that is not JSON gives a discarded value, which fails is_object
  // and leads to the general message. The key is looked for before it is read, because operator[]
  // on a const object requires it to exist.
  const Json parsed = Json::parse(helper_body, nullptr, false);
  if (parsed.is_object() && parsed.contains("error") && parsed["error"].is_string())
    message = parsed["error"].get<std::string>();
  else
    message = fmt::format("request failed with status {}", status);
  return dump({{"error",
                {{"message", message},
                 {"type", error_type(status)},
                 {"param", nullptr},
                 {"code", nullptr}}}});
}

}  // namespace talvane::server
