/*
 * Checks the helpers that turn a server's status and raw bytes into text fit for a message or a
 * log line. Each test runs a table of inputs through one pure function and compares the whole
 * result, so nothing here needs a server or a set order. The byte helpers build on one concern:
 * invalid UTF-8, control characters and cuts must never yield broken or multi-line text.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/net/lossy_text.h"
#include "core/net/status_text.h"

namespace talvane {
namespace {

// A code without a standard phrase gets a placeholder, and the number is padded to three digits,
// so 99 becomes "099".
TEST(StatusTextTest, CodeAndStandardPhrase) {
  struct Case {
    int code;
    const char* text;
  };
  const Case cases[] = {
      {200, "200 OK"},
      {204, "204 No Content"},
      {401, "401 Unauthorized"},
      {404, "404 Not Found"},
      {413, "413 Content Too Large"},
      {500, "500 Internal Server Error"},
      {503, "503 Service Unavailable"},
      {299, "299 <unknown status code>"},
      {599, "599 <unknown status code>"},
      {99, "099 <unknown status code>"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(status_text(c.code), c.text);
}

TEST(LossyTextTest, ReplacesOnlyWhatIsNotUtf8) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  // The literal is split after \xff because a following "b" would be read as part of the hex
  // escape. A character cut off at the end gives one replacement mark, and the NUL needs an
  // explicit length to survive.
  const Case cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"gr\xc3\xbc\xc3\x9f \xf0\x9f\x8e\xa4", "gr\xc3\xbc\xc3\x9f \xf0\x9f\x8e\xa4"},
      {"a\xff"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"end \xc3", "end \xEF\xBF\xBD"},
      {std::string("nul\0ok", 6), std::string("nul\0ok", 6)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(utf8_lossy(c.bytes), c.text);
}

// What a server sends reaches messages and the log as one line, and never as a control
// sequence for a terminal.
TEST(LossyTextTest, QuotedPrefixIsOneShortEscapedLine) {
  struct Case {
    const char* label;
    std::string bytes;
    std::size_t limit;
    std::string shown;
  };
  // The limit counts input bytes, not the longer escaped output. With three two-byte characters
  // and a limit of 5, the cut would split the third, so it moves back and the note says 4.
  const Case cases[] = {
      {"empty", "", 10, R"("")"},
      {"quotes and backslashes", R"({"detail":"a\b"})", 100, R"("{\"detail\":\"a\\b\"}")"},
      {"forged log line", "ok\r\n[info] pasted: FORGED", 100, R"("ok\r\n[info] pasted: FORGED")"},
      {"terminal escape", "\x1b[31mred\x1b[0m", 100, R"("\u{1b}[31mred\u{1b}[0m")"},
      {"NUL and C1 control", std::string("a\0b\xc2\x9b", 5), 100, R"("a\0b\u{9b}")"},
      {"undecodable byte", "bad \xff", 100, "\"bad \xEF\xBF\xBD\""},
      {"cut", "abcdef", 4, R"("abcd" (cut after 4 bytes))"},
      {"cut between characters", "\xc3\xa9\xc3\xa9\xc3\xa9", 5,
       "\"\xc3\xa9\xc3\xa9\" (cut after 4 bytes)"},
      {"exactly the limit", "abcd", 4, R"("abcd")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(quoted_prefix(c.bytes, c.limit), c.shown);
  }
}

TEST(LossyTextTest, OneLineEscapesControlsButAddsNoQuotes) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string line;
  };
  // Unlike the quoted form, an undecodable byte is shown as its value, \x{fe}, and a cut is marked
  // by an ellipsis alone.
  const Case cases[] = {
      {"Could not resolve host: something.invalid", 100,
       "Could not resolve host: something.invalid"},
      {R"(Protocol "ftp" not supported)", 100, R"(Protocol "ftp" not supported)"},
      {"last read: 'a\nb\x1b'", 100, R"(last read: 'a\nb\u{1b}')"},
      {"x\xfe", 100, R"(x\x{fe})"},
      {"\xc2\x85next", 100, R"(\u{85}next)"},
      {"abcdef", 3, "abc…"},
      {"\xc3\xa9\xc3\xa9", 3, "\xc3\xa9…"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(one_line(c.text, c.limit), c.line) << c.text;
}

}  // namespace
}  // namespace talvane
