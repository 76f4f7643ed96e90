#include "core/base/text.h"

#include <gtest/gtest.h>

namespace talvane {
namespace {

TEST(TrimUnicode, RemovesEveryWhiteSpaceCodePointAtBothEnds) {
  const char* spaces[] = {"\t",     "\n",     "\v",     "\f",     "\r",     " ",
                          "\u0085", "\u00A0", "\u1680", "\u2000", "\u2005", "\u200A",
                          "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};
  for (const char* space : spaces) {
    const std::string text = std::string(space) + "a" + space + "b" + space;
    EXPECT_EQ(trim_unicode(text), std::string("a") + space + "b") << escaped_quoted(space);
  }
}

TEST(TrimUnicode, KeepsLookalikesThatAreNotWhiteSpace) {
  struct Case {
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      {"\u200B x \u200B", "\u200B x \u200B"},  // zero width space is not White_Space
      {"\uFEFFx", "\uFEFFx"},                  // nor is the byte order mark
      {"", ""},
      {" \u3000 ", ""},
      {"\xC2 x", "\xC2 x"},  // a broken sequence stops the trim, never crashes
      {"x \xA0", "x \xA0"},
      {"é ", "é"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(trim_unicode(c.input), c.expected) << escaped_quoted(c.input);
}

TEST(FoldAsciiLower, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(fold_ascii_lower("RIGHT-Ctrl ÄÖ İ"), "right-ctrl ÄÖ İ");
}

TEST(EscapedQuoted, EscapesQuotesBackslashesAndControlCharacters) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"MacBook Pro Microphone", R"("MacBook Pro Microphone")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"line\nnext\ttab\rcr", R"("line\nnext\ttab\rcr")"},
      {std::string("nul\0", 4), R"("nul\0")"},
      {"esc\x1b[0m", R"("esc\u{1b}[0m")"},
      {"del\x7f", R"("del\u{7f}")"},
      {"next\u0085line", R"("next\u{85}line")"},
      {"café ✓", R"("café ✓")"},
      {"bad\xff", R"("bad\x{ff}")"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(escaped_quoted(c.input), c.expected);
}

TEST(Utf8, ValidatesAndCountsScalarValues) {
  EXPECT_TRUE(is_valid_utf8("plain é ✓ 😀"));
  for (const char* bad : {"\xff", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82"}) {
    EXPECT_FALSE(is_valid_utf8(bad)) << escaped_quoted(bad);
  }
  EXPECT_EQ(first_scalars("héllo", 2), "hé");
  EXPECT_EQ(first_scalars("😀😀😀", 2), "😀😀");
  EXPECT_EQ(first_scalars("short", 80), "short");
  EXPECT_EQ(first_scalars(std::string(100, 'a'), 80), std::string(80, 'a'));
}

}  // namespace
}  // namespace talvane
