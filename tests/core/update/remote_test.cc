// The feed record, the version triple and the comparison.
#include "core/update/remote.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace talvane {
namespace {

TEST(ParseVer, DigitRunsInOrder) {
  struct Case {
    std::string text;
    VersionTriple want;
  };
  const Case cases[] = {
      {"0.4.2", {0, 4, 2}},
      {"v1.2", {1, 2, 0}},
      {"1.2.3-beta.4", {1, 2, 3}},
      {"2024.10", {2024, 10, 0}},
      {"1", {1, 0, 0}},
      {"", {0, 0, 0}},
      {"beta", {0, 0, 0}},
      {"1..2", {1, 2, 0}},
      {"007.08.9", {7, 8, 9}},
      // Non-ASCII digits and letters only separate runs.
      {"1\xd9\xa3"
       "2",
       {1, 2, 0}},
      {"1.2.3.4.5", {1, 2, 3}},
      {"18446744073709551615.1", {18446744073709551615ull, 1, 0}},
      // Too large for 64 bits counts as 0, and the run still takes its place.
      {"18446744073709551616.5.6", {0, 5, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_ver(c.text), c.want);
  }
}

TEST(IsNewer, NumericAndNeverADowngrade) {
  struct Case {
    std::string feed;
    bool newer;
  };
  const Case cases[] = {
      {"0.4.10", true},  {"1", true},       {"0.5", true},         {"0.4.3", true},
      {"0.4.2", false},  {"v0.4.2", false}, {"0.4.2-beta", false}, {"0.4.1", false},
      {"0.3.99", false}, {"", false},       {"latest", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.feed);
    EXPECT_EQ(is_newer(c.feed, "0.4.2"), c.newer);
  }
}

TEST(ParseRemote, AcceptsTheFeedWithOptionalAndExtraKeys) {
  struct Case {
    std::string json;
    Remote want;
  };
  const Case cases[] = {
      {R"({"version":"0.5.0","dmg":"Talvane-0.5.0.dmg","sha256":"AB12"})",
       {"0.5.0", "Talvane-0.5.0.dmg", "AB12"}},
      {R"({"version":"0.5.0"})", {"0.5.0", std::nullopt, std::nullopt}},
      {R"({"version":"0.5.0","dmg":null,"sha256":null})", {"0.5.0", std::nullopt, std::nullopt}},
      {R"({"notes":{"a":1,"b":[1,2]},"version":"1","extra":true})",
       {"1", std::nullopt, std::nullopt}},
      {R"( {"version":"", "dmg":""} )", {"", "", std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto remote = parse_remote(c.json);
    ASSERT_TRUE(remote.ok()) << remote.error().to_string();
    EXPECT_EQ(*remote, c.want);
  }
}

TEST(ParseRemote, RefusesDuplicatesWrongTypesAndNonFeeds) {
  struct Case {
    std::string json;
    std::string message;  // the start of the parser's message
  };
  const Case cases[] = {
      {R"({"version":"0.5.0","version":"9.9.9"})", "duplicate key \"version\""},
      {R"({"version":"0.5.0","sha256":"aa","sha256":"bb"})", "duplicate key \"sha256\""},
      {R"({"version":"0.5.0","notes":{"x":1,"x":2}})", "duplicate key \"x\""},
      {R"({"dmg":"a.dmg"})", "missing field \"version\""},
      {R"({"version":null})", "\"version\" must be a string, not null"},
      {R"({"version":5})", "\"version\" must be a string, not number"},
      {R"({"version":"1","dmg":7})", "\"dmg\" must be a string or null, not number"},
      {R"({"version":"1","sha256":["a"]})", "\"sha256\" must be a string or null, not array"},
      {R"(["version","1"])", "the feed must be an object, not array"},
      {"", "[json.exception.parse_error"},
      {"<html>not found</html>", "[json.exception.parse_error"},
      {R"({"version":"1"} trailing)", "[json.exception.parse_error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto remote = parse_remote(c.json);
    ASSERT_FALSE(remote.ok());
    EXPECT_TRUE(remote.error().to_string().starts_with(c.message)) << remote.error().to_string();
  }
}

}  // namespace
}  // namespace talvane
