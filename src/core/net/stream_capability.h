// Whether a transcription server takes a streamed upload, as its health answer says.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace talvane {

// The stream path of a health answer's body: the "stream" member of a JSON object, when it is
// a string starting with "/" made only of URL path characters. Anything else (another server's
// page, text, a missing or other member) gives none: that server gets the one-shot upload only.
std::optional<std::string> parse_stream_path(std::string_view body);

}  // namespace talvane
