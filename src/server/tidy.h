// The "local" clean-up: a small, deterministic tidy of a recognised transcript.
#pragma once

#include <string>
#include <string_view>

namespace talvane::server {

// Words separated by blanks, as the recogniser gives them, become text: the spoken "comma",
// "period", "question mark" and "new line" turn into their marks, each sentence and each line
// starts with a capital, the pronoun "i" is capitalised, and text ending in a word gets a full
// stop. Nothing in, nothing out.
std::string tidy_transcript(std::string_view raw);

}  // namespace talvane::server
