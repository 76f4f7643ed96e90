// The access token: its file, made once and owner-only, and the check of bearer credentials.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/base/text.h"
#include "server/token.h"
#include "support/temp_home.h"

namespace talvane::server {
namespace {

namespace fs = std::filesystem;
using talvane::testing::TempHome;

bool is_hex_token(const std::string& token) {
  return token.size() == 64 && token.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(TokenFileTest, MadeAtFirstStartReadableByItsOwnerOnlyAndKept) {
  TempHome home;
  const fs::path path = home.path() / "new" / "folder" / "server-token";
  auto made = load_or_create_token_file(path);
  ASSERT_TRUE(made.ok()) << made.error().to_string();
  EXPECT_TRUE(is_hex_token(*made)) << *made;

  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Nothing else is left in the folder: the temporary name was removed after linking.
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);

  auto again = load_or_create_token_file(path);
  ASSERT_TRUE(again.ok()) << again.error().to_string();
  EXPECT_EQ(*again, *made);

  auto other = load_or_create_token_file(home.path() / "other-token");
  ASSERT_TRUE(other.ok());
  EXPECT_NE(*other, *made);
}

TEST(TokenFileTest, ReadsAGivenFileTrimmedAndRefusesOneWithoutAToken) {
  TempHome home;
  const fs::path path = home.path() / "server-token";
  std::ofstream(path) << "  chosen-token \n";
  auto token = load_or_create_token_file(path);
  ASSERT_TRUE(token.ok()) << token.error().to_string();
  EXPECT_EQ(*token, "chosen-token");

  std::ofstream(path, std::ios::trunc) << " \n\t\n";
  auto blank = load_or_create_token_file(path);
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error().to_string(), "token file " + path.string() + " is empty");

  fs::create_directories(home.path() / "a-folder");
  EXPECT_FALSE(load_or_create_token_file(home.path() / "a-folder").ok());
}

TEST(TokenCheckTest, AcceptsOnlyTheBearerOfTheToken) {
  const TokenCheck check("s3cret-token");
  struct Case {
    const char* authorization;
    bool accepted;
  };
  const Case cases[] = {
      {"Bearer s3cret-token", true},
      {"bearer s3cret-token", true},
      {"BEARER   s3cret-token\t", true},
      {"Bearer s3cret-token2", false},
      {"Bearer s3cret-toke", false},
      {"Bearer S3CRET-TOKEN", false},
      {"Bearer ", false},
      {"Bearer", false},
      {"", false},
      {"s3cret-token", false},
      {"Basic s3cret-token", false},
      {"Bearers3cret-token", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(check.accepts(c.authorization), c.accepted) << "\"" << c.authorization << "\"";

  // A control character refuses the token, even one the token itself was made with: a NUL
  // or line break in a header is cut or folded somewhere on the way.
  using namespace std::string_view_literals;
  for (const std::string_view token :
       {"s3cret\0token"sv, "s3cret\x01token"sv, "s3cret\x7ftoken"sv, "s3cret\ntoken"sv}) {
    const TokenCheck odd(token);
    EXPECT_FALSE(odd.accepts("Bearer " + std::string(token))) << escaped_quoted(token);
  }
  EXPECT_FALSE(check.accepts("Bearer s3cret-token\0junk"sv));
  EXPECT_FALSE(check.accepts("Bearer s3cret-token\0"sv));
}

}  // namespace
}  // namespace talvane::server
