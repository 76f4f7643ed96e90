// The JSON answer of an OpenAI-compatible transcription server, as the upload's record.
#pragma once

#include <string_view>

#include "core/base/error.h"
#include "core/net/talvane_response.h"

namespace talvane {

// An object whose "text" is a string; other keys are ignored. The text is both raw and text of
// a record that is not cleaned and has no timings. The error is the JSON reader's, without
// context.
Result<TalvaneResponse> parse_openai_transcription(std::string_view body);

}  // namespace talvane
