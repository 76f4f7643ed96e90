// The updater's helpers: a small text fetch and a streamed download.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "client_fixture.h"
#include "support/files.h"

namespace talvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// More than any test sends.
constexpr std::uint64_t kNoLimit = std::uint64_t{1} << 40;

using testing::read_file;

// Bytes of every value, long enough to arrive in many chunks.
std::string payload(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return bytes;
}

class FetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("talvane-fetch-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
           "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  fs::path dir;
  TestServer server;
  std::shared_ptr<HttpClient> client = make_client(test_ca().pem());
};

TEST_F(FetchTest, GetTextReturnsTheBody) {
  server.on("/feed.json", Reply(200, R"({"version":"0.5.0"})"));
  auto text = get_text(*client, server.url() + "/feed.json", 8s);
  ASSERT_TRUE(text.ok()) << text.error().to_string();
  EXPECT_EQ(*text, R"({"version":"0.5.0"})");
  EXPECT_EQ(server.requests().at(0).header("User-Agent"), "talvane-helper/0.4.2");
}

TEST_F(FetchTest, GetTextReplacesUndecodableBytesAndFollowsRedirects) {
  server.on("/old", Reply(302, "moved", "text/plain").with_header("Location", "/feed"));
  server.on("/feed", Reply(200, "caf\xc3\xa9 \xc3", "text/plain"));
  auto text = get_text(*client, server.url() + "/old", 8s);
  ASSERT_TRUE(text.ok()) << text.error().to_string();
  EXPECT_EQ(*text, "caf\xc3\xa9 \xEF\xBF\xBD");
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(server.requests()[1].target, "/feed");
}

TEST_F(FetchTest, GetTextErrors) {
  server.on("/missing", Reply(404, "nope", "text/plain"));
  auto missing = get_text(*client, server.url() + "/missing", 8s);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().to_string(),
            "HTTP error: status 404 Not Found from \"" + server.url() + "/missing\"");

  auto refused = get_text(*client, refused_url() + "/feed", 8s);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().outermost(), "GET failed");

  server.on("/slow", Reply(200, "late").after(30s));
  auto slow = get_text(*client, server.url() + "/slow", 300ms);
  ASSERT_FALSE(slow.ok());
  EXPECT_EQ(slow.error().outermost(), "GET failed");
  EXPECT_NE(slow.error().to_string().find("timed out"), std::string::npos)
      << slow.error().to_string();

  // A body that breaks off is the read's own error, with no context of this operation.
  server.on("/broken", Reply(200, std::string(5000, 'x'), "text/plain").broken_after(100));
  auto broken = get_text(*client, server.url() + "/broken", 8s);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().outermost(), "connection closed before the whole answer arrived")
      << broken.error().to_string();
}

TEST_F(FetchTest, GetTextHoldsAtMostOneMebibyte) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  struct Case {
    const char* label;
    Reply reply;
    bool fits;
  };
  const Case cases[] = {
      {"exactly the limit", Reply(200, "v", "text/plain").repeated_to(kMiB), true},
      {"one byte more", Reply(200, "v", "text/plain").repeated_to(kMiB + 1), false},
      {"300 MB", Reply(200, "v", "text/plain").repeated_to(300 * kMiB), false},
      {"endless", Reply(200, "v", "text/plain").endless(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TestServer own;
    own.on("/feed", c.reply);
    // The time limit is far longer than the test: only giving up early ends the endless one.
    auto text = get_text(*client, own.url() + "/feed", 60s);
    if (c.fits) {
      ASSERT_TRUE(text.ok()) << text.error().to_string();
      EXPECT_EQ(*text, std::string(kMiB, 'v'));
    } else {
      ASSERT_FALSE(text.ok());
      EXPECT_EQ(text.error().to_string(), "answer too large: more than 1048576 bytes");
    }
    own.stop();
    EXPECT_LT(own.repeated_bytes_sent(), 32 * kMiB);
  }
}

// A redirect status whose Location is blank points nowhere, so it is the final answer: the
// server did answer, with that status.
TEST_F(FetchTest, RedirectWithABlankLocationIsTheAnswer) {
  for (const char* location : {"", "  "}) {
    SCOPED_TRACE(std::string("Location \"") + location + "\"");
    server.on("/gone/health", Reply(302, "moved", "text/plain").with_header("Location", location));
    const std::string url = server.url() + "/gone/health";

    Status checked = health(*client, server.url() + "/gone");
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error().to_string(), "health 302 Found");

    auto text = get_text(*client, url, 8s);
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().outermost(), "HTTP error") << text.error().to_string();

    Status downloaded = download_file(*client, url, dir / "gone.bin", 8s, kNoLimit);
    ASSERT_FALSE(downloaded.ok());
    EXPECT_EQ(downloaded.error().outermost(), "download HTTP error")
        << downloaded.error().to_string();
  }
}

TEST_F(FetchTest, DownloadCreatesTheFolderAndWritesTheWholeBody) {
  const std::string body = payload(3 * 1024 * 1024 + 17);
  server.on("/Talvane-0.5.0.dmg", Reply(200, body, "application/octet-stream"));
  const fs::path dest = dir / "cache" / "nested" / "Talvane.dmg";
  Status status = download_file(*client, server.url() + "/Talvane-0.5.0.dmg", dest, 120s, kNoLimit);
  ASSERT_TRUE(status.ok()) << status.error().to_string();
  EXPECT_TRUE(read_file(dest) == body) << "downloaded " << fs::file_size(dest) << " bytes";
}

TEST_F(FetchTest, DownloadReplacesAnExistingFileAndTakesEmptyBodies) {
  const fs::path dest = dir / "file.bin";
  std::ofstream(dest) << std::string(10000, 'o');
  server.on("/short", Reply(200, "new", "application/octet-stream"));
  ASSERT_TRUE(download_file(*client, server.url() + "/short", dest, 10s, kNoLimit).ok());
  EXPECT_EQ(read_file(dest), "new");

  server.on("/empty", Reply(200, "", "application/octet-stream"));
  ASSERT_TRUE(download_file(*client, server.url() + "/empty", dest, 10s, kNoLimit).ok());
  EXPECT_TRUE(fs::exists(dest));
  EXPECT_EQ(fs::file_size(dest), 0u);
}

TEST_F(FetchTest, DownloadThatBreaksOffLeavesThePartialFile) {
  const std::string body = payload(200000);
  server.on("/broken", Reply(200, body, "application/octet-stream").broken_after(70000));
  const fs::path dest = dir / "partial.bin";
  Status status = download_file(*client, server.url() + "/broken", dest, 10s, kNoLimit);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().outermost(), "write download");
  EXPECT_GE(status.error().chain().size(), 2u);
  EXPECT_EQ(read_file(dest), body.substr(0, 70000));
}

TEST_F(FetchTest, DownloadTimeLimitCoversTheBody) {
  // The head and part of the body arrive in time; the rest never does.
  server.on("/stall",
            Reply(200, payload(50000), "application/octet-stream").broken_after(1000, 30s));
  const fs::path dest = dir / "stalled.bin";
  Status status = download_file(*client, server.url() + "/stall", dest, 500ms, kNoLimit);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().outermost(), "write download");
  EXPECT_NE(status.error().to_string().find("timed out"), std::string::npos)
      << status.error().to_string();
  EXPECT_EQ(fs::file_size(dest), 1000u);
}

// The caller's limit ends a download that grows past it; one announced as larger is refused
// before any file is made.
TEST_F(FetchTest, DownloadStopsAtTheCallersLimit) {
  constexpr std::uint64_t kLimit = 100000;
  struct Case {
    const char* label;
    Reply reply;
    bool fits;
    bool file_made;
  };
  const Case cases[] = {
      {"exactly the limit", Reply(200, "d", "application/octet-stream").repeated_to(kLimit), true,
       true},
      {"announced larger", Reply(200, "d", "application/octet-stream").repeated_to(300ull << 20),
       false, false},
      {"endless", Reply(200, "d", "application/octet-stream").endless(), false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TestServer own;
    own.on("/Talvane.dmg", c.reply);
    const fs::path dest = dir / (std::string(c.label) + ".dmg");
    Status status = download_file(*client, own.url() + "/Talvane.dmg", dest, 60s, kLimit);
    if (c.fits) {
      ASSERT_TRUE(status.ok()) << status.error().to_string();
      EXPECT_EQ(read_file(dest), std::string(kLimit, 'd'));
    } else {
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.error().to_string(), "download too large: more than 100000 bytes");
    }
    EXPECT_EQ(fs::exists(dest), c.file_made);
    if (fs::exists(dest)) {
      EXPECT_LE(fs::file_size(dest), kLimit);
    }
    own.stop();
    EXPECT_LT(own.repeated_bytes_sent(), 32u << 20);
  }
}

TEST_F(FetchTest, DownloadErrorsBeforeTheBody) {
  server.on("/file", Reply(200, "data", "application/octet-stream"));
  server.on("/missing", Reply(404, "not here", "text/plain"));
  std::ofstream(dir / "plain-file") << "x";
  fs::create_directories(dir / "a-folder");

  struct Case {
    const char* label;
    std::string url;
    fs::path dest;
    std::string outermost;  // empty: the operating system's error alone
  };
  const Case cases[] = {
      {"error status", server.url() + "/missing", dir / "new" / "missing.bin",
       "download HTTP error"},
      {"refused", refused_url() + "/file", dir / "refused.bin", "download failed"},
      {"parent is a file", server.url() + "/file", dir / "plain-file" / "x.bin", ""},
      {"destination is a folder", server.url() + "/file", dir / "a-folder",
       "create " + (dir / "a-folder").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Status status = download_file(*client, c.url, c.dest, 10s, kNoLimit);
    ASSERT_FALSE(status.ok());
    if (c.outermost.empty()) {
      EXPECT_EQ(status.error().chain().size(), 1u) << status.error().to_string();
    } else {
      EXPECT_EQ(status.error().outermost(), c.outermost) << status.error().to_string();
    }
  }
  // Nothing is created for an answer that is not a success.
  EXPECT_FALSE(fs::exists(dir / "new"));
}

}  // namespace
}  // namespace talvane::testing
