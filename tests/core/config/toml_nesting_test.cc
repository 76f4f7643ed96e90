// The nesting bound must never be lower than what the TOML reader does, or a hostile file gets
// through to its recursion; strings and comments must not count, or real files are refused.
#include "core/config/toml_nesting.h"

#include <gtest/gtest.h>

namespace talvane {
namespace {

TEST(TomlNestingBound, CountsKeyDotsAndBracketsOutsideStringsAndComments) {
  struct Case {
    const char* name;
    const char* text;
    std::size_t bound;
  };
  const Case cases[] = {
      {"flat file", "server_url = \"https://h.example:8800\"\napi_token = 't.o.k'\n", 0},
      {"dotted key", "a.b.c = 1\n", 2},
      {"blanks and quoted parts", "a . \"b.x\" . 'c.y' = true\n", 2},
      {"dots reset at each line", "a.b = 1\nc.d = 2\n", 1},
      {"table header", "[a.b.c]\n", 3},
      {"array-of-tables header", "[[a.b]]\n", 3},
      {"float and date count once each", "x = [1.5, 2.5, 1979-05-27T07:32:00.999]\n", 2},
      {"inline table keeps the key's dots", "a.b = {c.d = 1}\n", 3},
      {"inline tables after a comma", "x = {a = 1, b.c.d = 2}\n", 3},
      {"closed brackets give their levels back", "x = [[1]]\ny = [2]\n", 2},
      {"array across lines", "x = [\n  [1],\n  [2.5],\n]\n", 3},
      {"comment", "x = 1 # a.b.c.d [[[[ {{{{\n", 0},
      {"comment ends at the line end", "# ...\na.b = 1\n", 1},
      {"escaped quote in a basic string", "x = \"a\\\".b.c\" \n", 0},
      {"escaped backslash ends the string", "x = \"a\\\\\" .b.c\n", 2},
      {"literal string has no escapes", "x = 'a\\' .b.c\n", 2},
      {"multi-line basic string", "x = \"\"\"\n[a.b.c] \\\" \"\"\" .y\n", 1},
      {"multi-line basic string ending in quotes", "x = \"\"\"a\"\"\"\"\" .y\n", 1},
      {"multi-line literal string", "x = '''\n{a.b.c}\n'''\n", 0},
      {"empty strings", "x = \"\" .a.b\ny = '' .c\n", 2},
      {"unterminated string ends at the line end", "x = \"abc\n[a.b]\n", 2},
      {"unbalanced closing brackets", "]]]}}} a.b\n", 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(toml_nesting_bound(c.text), c.bound) << c.name;
}

TEST(TomlNestingBound, GrowsWithEveryLevelOfAHostileFile) {
  std::string dotted;
  std::string brackets;
  for (int i = 0; i < 1000; ++i) {
    dotted += "a.";
    brackets += i % 2 == 0 ? "[" : "{a.b = ";
  }
  EXPECT_EQ(toml_nesting_bound(dotted + "b = 1"), 1000u);
  EXPECT_EQ(toml_nesting_bound("x = " + brackets), 1500u);
}

}  // namespace
}  // namespace talvane
