#include <gtest/gtest.h>

#include <string>

#include "core/net/lossy_text.h"
#include "core/net/status_text.h"

namespace talvane {
namespace {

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

}  // namespace
}  // namespace talvane
