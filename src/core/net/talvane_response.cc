/*
 * Turns a JSON answer into a TalvaneResponse, or into an Error that says what is wrong with it.
 * The body is parsed, checked to be an object, then read member by member through small typed
 * helpers. The first member that fails ends the reading, so no partly filled response gets out.
 * Members not asked for are ignored.
 */
#include "core/net/talvane_response.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/net/lossy_text.h"

namespace talvane {
namespace {

using Json = nlohmann::json;

// The pointer leads into `object` and is good only while that lives unchanged; the typed helpers
// copy the value out. A null member counts as present here and then fails their type check.
Result<const Json*> required(const Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end())
    return Error(fmt::format("missing key \"{}\"", key));
  return &*found;
}

Result<std::string> required_string(const Json& object, const char* key) {
  auto value = required(object, key);
  if (!value.ok())
    return std::move(value).error();
  if (!(*value)->is_string())
    return Error(fmt::format("\"{}\" is not a string", key));
  return (*value)->get<std::string>();
}

Result<bool> required_bool(const Json& object, const char* key) {
  auto value = required(object, key);
  if (!value.ok())
    return std::move(value).error();
  if (!(*value)->is_boolean())
    return Error(fmt::format("\"{}\" is not a boolean", key));
  return (*value)->get<bool>();
}

// Negative, fractional and too large numbers are refused: the reader keeps only whole
// numbers from 0 to 2^64 - 1 as unsigned.
Result<std::uint64_t> required_u64(const Json& object, const char* key) {
  auto value = required(object, key);
  if (!value.ok())
    return std::move(value).error();
  // Even 12.0 is refused, since the parser stores it as floating point.
  if (!(*value)->is_number_unsigned()) {
    return Error(fmt::format("\"{}\" is not an unsigned 64-bit integer", key));
  }
  return (*value)->get<std::uint64_t>();
}

Result<std::optional<std::string>> optional_string(const Json& object, const char* key) {
  auto found = object.find(key);
  // Missing and null both succeed with an empty optional; only another type is an error.
  if (found == object.end() || found->is_null())
    return std::optional<std::string>();
  if (!found->is_string())
    return Error(fmt::format("\"{}\" is neither a string nor null", key));
  return std::optional<std::string>(found->get<std::string>());
}

}  // namespace

Result<TalvaneResponse> parse_talvane_response(std::string_view body) {
  Json json;
  try {
    json = Json::parse(body);
  } catch (const Json::exception& error) {
    // The reader's message repeats the offending token, which can be most of the body.
    return Error(one_line(error.what(), 200));
  }
  // Without this check an array would be reported as lacking "raw", because find on a non-object
  // finds nothing.
  if (!json.is_object())
    return Error("the answer is not a JSON object");

  TalvaneResponse response;
  // The order of these reads decides which error is reported: a body of {} names "raw" only.
  auto raw = required_string(json, "raw");
  if (!raw.ok())
    return std::move(raw).error();
  response.raw = std::move(raw).value();
  auto text = required_string(json, "text");
  if (!text.ok())
    return std::move(text).error();
  response.text = std::move(text).value();
  auto cleaned = required_bool(json, "cleaned");
  if (!cleaned.ok())
    return std::move(cleaned).error();
  response.cleaned = *cleaned;
  auto stt_ms = required_u64(json, "stt_ms");
  if (!stt_ms.ok())
    return std::move(stt_ms).error();
  response.stt_ms = *stt_ms;
  auto cleanup_ms = required_u64(json, "cleanup_ms");
  if (!cleanup_ms.ok())
    return std::move(cleanup_ms).error();
  response.cleanup_ms = *cleanup_ms;
  // Text in this member does not fail the parse; it is handed on beside the other fields.
  auto cleanup_error = optional_string(json, "cleanup_error");
  if (!cleanup_error.ok())
    return std::move(cleanup_error).error();
  response.cleanup_error = std::move(cleanup_error).value();
  auto cleanup_engine = optional_string(json, "cleanup_engine");
  if (!cleanup_engine.ok())
    return std::move(cleanup_engine).error();
  response.cleanup_engine = std::move(cleanup_engine).value();
  return response;
}

}  // namespace talvane
