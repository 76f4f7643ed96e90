// The "local" clean-up of a recognised transcript.
#include <gtest/gtest.h>

#include <string>

#include "server/tidy.h"

namespace talvane::server {
namespace {

struct TidyCase {
  const char* raw;
  const char* tidy;
};

class TidyTest : public ::testing::TestWithParam<TidyCase> {};

TEST_P(TidyTest, TurnsRecognisedWordsIntoText) {
  EXPECT_EQ(tidy_transcript(GetParam().raw), GetParam().tidy) << "raw: " << GetParam().raw;
}

INSTANTIATE_TEST_SUITE_P(
    Transcripts, TidyTest,
    ::testing::Values(
        // Nothing heard stays nothing: no lone full stop that the helper would paste.
        TidyCase{"", ""}, TidyCase{"   ", ""}, TidyCase{"send the report", "Send the report."},
        TidyCase{"  send   the\treport ", "Send the report."},
        TidyCase{"hello comma how are you question mark", "Hello, how are you?"},
        TidyCase{"it works period it is done", "It works. It is done."},
        TidyCase{"dear sam new line thanks for the note", "Dear sam\nThanks for the note."},
        // Spoken marks stand as spoken: no full stop after them.
        TidyCase{"see you new line", "See you\n"}, TidyCase{"wait comma", "Wait,"},
        TidyCase{"really question mark question mark", "Really??"},
        // Half a two-word mark is an ordinary word.
        TidyCase{"the question is new", "The question is new."},
        TidyCase{"a new question", "A new question."}, TidyCase{"mark the line", "Mark the line."},
        // The pronoun, and its contractions, but no word that merely starts with an i.
        TidyCase{"then i said i'm sure i'll go", "Then I said I'm sure I'll go."},
        TidyCase{"it is in italics", "It is in italics."}, TidyCase{"period", "."},
        TidyCase{"new line hello", "\nHello."}));

}  // namespace
}  // namespace talvane::server
