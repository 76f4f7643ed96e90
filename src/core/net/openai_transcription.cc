#include "core/net/openai_transcription.h"

#include <nlohmann/json.hpp>

#include "core/net/lossy_text.h"

namespace talvane {

Result<TalvaneResponse> parse_openai_transcription(std::string_view body) {
  nlohmann::json parsed;
  try {
    parsed = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& error) {
    // The reader's message repeats the offending token, which can be most of the body.
    return Error(one_line(error.what(), 200));
  }
  if (!parsed.is_object())
    return Error("the answer is not a JSON object");
  const auto text = parsed.find("text");
  if (text == parsed.end())
    return Error("missing key \"text\"");
  if (!text->is_string())
    return Error("\"text\" is not a string");
  TalvaneResponse response;
  response.raw = text->get<std::string>();
  response.text = response.raw;
  return response;
}

}  // namespace talvane
