// The upload: the request on the wire, and every way the answer can go.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "client_fixture.h"
#include "core/base/text.h"
#include "core/net/client.h"
#include "support/http/multipart.h"

namespace talvane::testing {
namespace {

// A new fixture is built for each test, so each starts with no recorded requests and an empty
// pool. Members are destroyed in reverse order, which means the client goes, with its pooled
// connections, before the server does.
class TalvaneTest : public ::testing::Test {
 protected:
  TestServer server;
  std::shared_ptr<HttpClient> client = make_client(test_ca().pem());
  // Bytes that a text-minded sender would mangle: NUL, CR, LF, high bytes.
  std::vector<std::uint8_t> wav = {'R', 'I', 'F', 'F', 0, 0, '\r', '\n', 0xff, 0x80, '-', '-'};
};

TEST_F(TalvaneTest, SendsTheUploadByteForByte) {
  server.on("/v1/talvane", Reply(200, kGoodAnswer));
  auto answer = talvane(*client, server.url(), "s3cret-token", wav, true, "Gemini");
  ASSERT_TRUE(answer.ok()) << answer.error().to_string();

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const RecordedRequest& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/v1/talvane");
  EXPECT_EQ(request.header("Authorization"), "Bearer s3cret-token");
  EXPECT_EQ(request.header_count("Authorization"), 1u);
  EXPECT_EQ(request.header("User-Agent"), "talvane-helper/0.4.2");
  // libcurl can add "Expect: 100-continue" to a POST by itself, which would make the upload wait
  // for an interim answer; the header must not be there.
  EXPECT_EQ(request.header_count("Expect"), 0u);
  const std::string content_type = request.header("Content-Type").value_or("");
  // The client picks the boundary, so it is read from the header and the expected body is built
  // around it.
  auto boundary = multipart_boundary(content_type);
  ASSERT_TRUE(boundary) << content_type;
  EXPECT_EQ(content_type, "multipart/form-data; boundary=" + *boundary);

  const std::string dash = "--" + *boundary;
  // The body is compared as a whole, which fixes the order of the parts, the blank line between
  // headers and data, and the closing boundary with its extra "--". The audio contains CR LF and
  // itself ends in "--", so it also shows that nothing in the data is altered or taken for a
  // delimiter.
  const std::string expected =
      dash + "\r\n" +
      "Content-Disposition: form-data; name=\"file\"; filename=\"audio.wav\"\r\n"
      "Content-Type: audio/wav\r\n\r\n" +
      std::string(wav.begin(), wav.end()) + "\r\n" + dash + "\r\n" +
      "Content-Disposition: form-data; name=\"cleanup\"\r\n\r\ntrue\r\n" + dash + "\r\n" +
      "Content-Disposition: form-data; name=\"cleanup_engine\"\r\n\r\ngemini\r\n" + dash + "\r\n" +
      "Content-Disposition: form-data; name=\"source\"\r\n\r\nhelper\r\n" + dash + "--\r\n";
  EXPECT_EQ(request.body, expected);
  // A Content-Length equal to the body's size means the length was known and announced before
  // sending.
  EXPECT_EQ(request.header("Content-Length"), std::to_string(expected.size()));

  // The engine here is "local" although the request asked for Gemini: the field reports what the
  // server said and does not echo the request.
  TalvaneResponse want{.raw = "hello world",
                       .text = "Hello, world.",
                       .cleaned = true,
                       .stt_ms = 412,
                       .cleanup_ms = 97,
                       .cleanup_error = std::nullopt,
                       .cleanup_engine = "local"};
  EXPECT_EQ(*answer, want);
}

// The base URL's own path is kept and "/v1/talvane" is added behind it.
TEST_F(TalvaneTest, AppendsTheEndpointToAServerPath) {
  server.on("/talvane/api/v1/talvane", Reply(200, kGoodAnswer));
  auto answer = talvane(*client, server.url() + "/talvane/api", "t", wav, false, "local");
  ASSERT_TRUE(answer.ok()) << answer.error().to_string();
  EXPECT_EQ(server.requests().at(0).target, "/talvane/api/v1/talvane");
}

TEST_F(TalvaneTest, CleanupPartsFollowTheSwitchAndTheNormalisedEngine) {
  struct Case {
    bool cleanup;
    const char* engine;
    const char* cleanup_part;
    const char* engine_part;
  };
  // The engine is trimmed and lower-cased, so " GEMINI " is sent as "gemini"; unknown or empty
  // names fall back to "local". Both parts are sent even with the switch off, and "gemini" is then
  // still passed on.
  const Case cases[] = {
      {true, "Gemini", "true", "gemini"},   {true, " GEMINI ", "true", "gemini"},
      {false, "gemini", "false", "gemini"}, {true, "LOCAL", "true", "local"},
      {false, "whisper", "false", "local"}, {false, "", "false", "local"},
  };
  server.on("/v1/talvane", Reply(200, kGoodAnswer));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.engine);
    ASSERT_TRUE(talvane(*client, server.url(), "t", wav, c.cleanup, c.engine).ok());
    // The last recorded request is the one just made. It is copied so that it outlives the list it
    // was taken from.
    const RecordedRequest request = server.requests().back();
    auto parts = split_multipart(request.header("Content-Type").value_or(""), request.body);
    ASSERT_TRUE(parts);
    ASSERT_EQ(parts->size(), 4u);
    EXPECT_EQ((*parts)[0].name, "file");
    EXPECT_EQ((*parts)[0].data, std::string(wav.begin(), wav.end()));
    EXPECT_EQ((*parts)[1].name, "cleanup");
    EXPECT_EQ((*parts)[1].data, c.cleanup_part);
    EXPECT_EQ((*parts)[2].name, "cleanup_engine");
    EXPECT_EQ((*parts)[2].data, c.engine_part);
    EXPECT_EQ((*parts)[3].name, "source");
    EXPECT_EQ((*parts)[3].data, "helper");
    // The loop starts at 1 because the file part does carry a filename and a content type; the
    // plain fields must have neither.
    for (int i = 1; i < 4; ++i) {
      EXPECT_FALSE((*parts)[i].content_type) << (*parts)[i].name;
      EXPECT_FALSE((*parts)[i].filename) << (*parts)[i].name;
    }
  }
}

// An empty token must not make the header disappear: the server is still to see an Authorization
// header, only without a value after "Bearer".
TEST_F(TalvaneTest, EmptyTokenStillSendsTheBearerHeader) {
  server.on("/v1/talvane", Reply(200, kGoodAnswer));
  ASSERT_TRUE(talvane(*client, server.url(), "", wav, false, "local").ok());
  // The header arrives as "Authorization: Bearer "; the server drops the trailing blank.
  auto value = server.requests().at(0).header("Authorization");
  ASSERT_TRUE(value);
  EXPECT_EQ(trim_unicode(*value), "Bearer");
}

TEST_F(TalvaneTest, TokenThatCannotBeAHeaderNeverReachesTheWire) {
  server.on("/v1/talvane", Reply(200, kGoodAnswer));
  // CR or LF would end the header line and let the rest of the token pass as another header; NUL
  // and DEL are control characters too. The explicit length of 3 keeps the NUL inside the string.
  const std::string tokens[] = {"abc\r\nX-Injected: 1", "abc\n", "abc\r", std::string("a\0b", 3),
                                "a\x7f"};
  for (const std::string& token : tokens) {
    auto answer = talvane(*client, server.url(), token, wav, false, "local");
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().outermost(), "talvane request failed");
  }
  // Not even a connection was opened, so the token is rejected before any network work starts.
  EXPECT_EQ(server.connections(), 0u);
  EXPECT_TRUE(server.requests().empty());
}

struct BodyCase {
  const char* label;
  std::string body;
  // Whether the body must parse into an answer; if not, the error has to quote it.
  bool readable;
};

TEST_F(TalvaneTest, SuccessBodiesAreReadOrRefusedWhole) {
  // Five keys are required, the two cleanup strings may be absent or null, and unknown keys are
  // ignored. Types are not converted, so "1" is no time and 1 is no boolean. Times are unsigned
  // 64-bit values: 18446744073709551615 is the largest that fits, and one more is refused instead
  // of wrapping round.
  const BodyCase cases[] = {
      {"complete", kGoodAnswer, true},
      {"optional keys absent",
       R"({"raw":"a","text":"b","cleaned":false,"stt_ms":0,"cleanup_ms":0})", true},
      {"optional keys null",
       R"({"raw":"a","text":"b","cleaned":false,"stt_ms":1,"cleanup_ms":2,)"
       R"("cleanup_error":null,"cleanup_engine":null})",
       true},
      {"extra keys",
       R"({"raw":"a","text":"b","cleaned":false,"stt_ms":1,"cleanup_ms":2,"lang":"de",)"
       R"("segments":[1,2]})",
       true},
      {"largest times",
       R"({"raw":"","text":"","cleaned":true,"stt_ms":18446744073709551615,"cleanup_ms":0})", true},
      {"no stt_ms", R"({"raw":"a","text":"b","cleaned":false,"cleanup_ms":2})", false},
      {"no raw", R"({"text":"b","cleaned":false,"stt_ms":1,"cleanup_ms":2})", false},
      {"negative time", R"({"raw":"a","text":"b","cleaned":false,"stt_ms":-1,"cleanup_ms":2})",
       false},
      {"fractional time", R"({"raw":"a","text":"b","cleaned":false,"stt_ms":1.5,"cleanup_ms":2})",
       false},
      {"time too large",
       R"({"raw":"a","text":"b","cleaned":false,"stt_ms":18446744073709551616,"cleanup_ms":2})",
       false},
      {"time as text", R"({"raw":"a","text":"b","cleaned":false,"stt_ms":"1","cleanup_ms":2})",
       false},
      {"cleaned as number", R"({"raw":"a","text":"b","cleaned":1,"stt_ms":1,"cleanup_ms":2})",
       false},
      {"text as null", R"({"raw":"a","text":null,"cleaned":false,"stt_ms":1,"cleanup_ms":2})",
       false},
      {"cleanup_error as number",
       R"({"raw":"a","text":"b","cleaned":false,"stt_ms":1,"cleanup_ms":2,"cleanup_error":5})",
       false},
      {"array", R"(["a","b",false,1,2])", false},
      {"not JSON", "Internal error, see logs", false},
      {"cut short", R"({"raw":"a","text":)", false},
      {"empty", "", false},
  };
  for (const BodyCase& c : cases) {
    SCOPED_TRACE(c.label);
    server.on("/v1/talvane", Reply(200, c.body));
    auto answer = talvane(*client, server.url(), "t", wav, false, "local");
    EXPECT_EQ(answer.ok(), c.readable);
    if (!answer.ok()) {
      // These bodies are all shorter than the 256 bytes a message quotes, so each is expected in
      // full, without a note about a cut.
      EXPECT_EQ(answer.error().outermost(), "bad JSON: " + escaped_quoted(c.body));
      EXPECT_GE(answer.error().chain().size(), 2u) << "the reader's reason stays attached";
    }
  }
}

TEST_F(TalvaneTest, OptionalStringsAbsentOrNullBothReadAsAbsent) {
  // The tail goes in before the closing brace, so the same answer is tried once without the
  // optional keys and once with them set to null.
  for (const char* tail : {"", R"(,"cleanup_error":null,"cleanup_engine":null)"}) {
    server.on("/v1/talvane",
              Reply(200, std::string(R"({"raw":"a","text":"b","cleaned":false,"stt_ms":1,)") +
                             R"("cleanup_ms":2)" + tail + "}"));
    auto answer = talvane(*client, server.url(), "t", wav, false, "local");
    ASSERT_TRUE(answer.ok()) << answer.error().to_string();
    EXPECT_FALSE(answer->cleanup_error);
    EXPECT_FALSE(answer->cleanup_engine);
  }
}

// The server's words are quoted and escaped, so that a message stays one line in the log and
// nothing in it acts on a terminal; only their start is kept.
TEST_F(TalvaneTest, ErrorStatusQuotesTheStartOfTheBody) {
  struct Case {
    int status;
    std::string body;
    std::string message;
  };
  // Everything here outside 2xx is an error, the 302 included, since the upload does not follow
  // redirects. An empty body is quoted as an empty pair of quotes. 256 bytes are quoted whole;
  // only a longer body, such as the 100000 bytes, gets the note about the cut.
  const Case cases[] = {
      {401, R"({"detail":"invalid token"})",
       R"(server 401 Unauthorized: "{\"detail\":\"invalid token\"}")"},
      {500, "Traceback (most recent call last):\n  boom\n",
       R"(server 500 Internal Server Error: "Traceback (most recent call last):\n  boom\n")"},
      {599, "", R"(server 599 <unknown status code>: "")"},
      {302, "moved", R"(server 302 Found: "moved")"},
      {502, "bad gateway\r\n[2024-05-01 10:00:00.000] [talvane_helper::macos] [info] pasted: X",
       R"(server 502 Bad Gateway: "bad gateway\r\n[2024-05-01 10:00:00.000] )"
       R"([talvane_helper::macos] [info] pasted: X")"},
      {503, "\x1b]0;title\x07\x1b[2J",
       R"(server 503 Service Unavailable: "\u{1b}]0;title\u{7}\u{1b}[2J")"},
      {500, std::string(256, 'a'),
       R"(server 500 Internal Server Error: ")" + std::string(256, 'a') + "\""},
      {500, std::string(100000, 'a'),
       R"(server 500 Internal Server Error: ")" + std::string(256, 'a') +
           R"(" (cut after 256 bytes))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    server.on("/v1/talvane", Reply(c.status, c.body, "text/plain"));
    auto answer = talvane(*client, server.url(), "t", wav, false, "local");
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().to_string(), c.message);
    // The status is the whole story, so there is no second element beneath the message.
    EXPECT_EQ(answer.error().chain().size(), 1u);
  }
}

// The single invalid byte becomes one replacement character, and the text on either side of it is
// kept.
TEST_F(TalvaneTest, UndecodableBytesInTheBodyAreReplaced) {
  server.on("/v1/talvane", Reply(400, "bad \xff byte", "text/plain"));
  auto answer = talvane(*client, server.url(), "t", wav, false, "local");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().to_string(), "server 400 Bad Request: \"bad \xEF\xBF\xBD byte\"");
}

// A body that breaks off under an error status counts as empty: half a message could mislead.
TEST_F(TalvaneTest, ErrorStatusWithABrokenBodyQuotesNothing) {
  // The break comes after 8 bytes, when the status is already known. The status is therefore what
  // the error reports, not the broken transfer, unlike a break under a 200.
  server.on("/v1/talvane", Reply(500, "the model crashed", "text/plain").broken_after(8));
  auto answer = talvane(*client, server.url(), "t", wav, false, "local");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().to_string(), R"(server 500 Internal Server Error: "")");
}

TEST_F(TalvaneTest, BadJsonQuotesTheStartOfTheBodyAndAShortReason) {
  // An unterminated string: the reader's reason repeats it, control characters included.
  const std::string body = "{\"raw\":\"" + std::string(300000, 'w') + "\x1b[2J";
  server.on("/v1/talvane", Reply(200, body));
  auto answer = talvane(*client, server.url(), "t", wav, false, "local");
  ASSERT_FALSE(answer.ok());
  const Error& error = answer.error();
  // The opening {"raw":" takes 8 of the 256 quoted bytes, which leaves 248 of the w's. The
  // backslashes are added afterwards and do not count towards the limit.
  EXPECT_EQ(error.outermost(),
            "bad JSON: \"{\\\"raw\\\":\\\"" + std::string(248, 'w') + "\" (cut after 256 bytes)");
  ASSERT_EQ(error.chain().size(), 2u);
  // The reader's reason could repeat the whole 300000-byte string, so it has to be shortened, and
  // its escape character made visible, before it joins the chain.
  EXPECT_LT(error.chain()[1].size(), 400u) << error.chain()[1];
  EXPECT_EQ(error.chain()[1].find('\x1b'), std::string::npos);
}

// Joins the given number of copies of the text; a count of zero or less gives an empty string.
std::string repeated(std::string_view text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i)
    all += text;
  return all;
}

// However much a server sends, the client holds at most a small answer, says why it gave
// up, and stops reading: the server manages to send little more than the limit.
TEST_F(TalvaneTest, HugeAndEndlessAnswersAreRefusedAfterTheLimit) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  struct Case {
    const char* label;
    Reply reply;
    std::string message;
  };
  const std::string start_of_error = R"(server 500 Internal Server Error: ")";
  // A success body is refused as soon as it passes 1 MiB, so kMiB + 1 bytes are already too many.
  // An error body is not refused for its size; only its first 256 bytes are quoted. For "E\n" that
  // is 128 copies of 2 bytes, each shown as three characters once the line feed is escaped.
  const Case cases[] = {
      {"endless success", Reply(200, R"({"raw":"a)").endless(),
       "talvane answer too large: more than 1048576 bytes"},
      {"300 MB announced", Reply(200, R"({"raw":"a)").repeated_to(300 * kMiB),
       "talvane answer too large: more than 1048576 bytes"},
      {"one byte over the limit", Reply(200, "x").repeated_to(kMiB + 1),
       "talvane answer too large: more than 1048576 bytes"},
      {"endless error body", Reply(500, "E\n").endless(),
       start_of_error + repeated(R"(E\n)", 128) + R"(" (cut after 256 bytes))"},
      {"300 MB error body", Reply(500, "E").repeated_to(300 * kMiB),
       start_of_error + std::string(256, 'E') + R"(" (cut after 256 bytes))"},
  };
  // A limit far longer than the test: only giving up early ends these exchanges in time.
  ClientSettings settings = quick_settings();
  settings.request_timeout = std::chrono::seconds(60);
  auto patient = make_client(test_ca().pem(), settings);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A server for each case, so the bytes counted below were all sent for this one reply.
    TestServer own;
    own.on("/v1/talvane", c.reply);
    auto answer = talvane(*patient, own.url(), "t", wav, false, "local");
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().to_string(), c.message);
    // Stopping comes first so that the count is final. An announced body of 300 MiB would go far
    // beyond the 32 MiB bound if the client kept reading.
    own.stop();
    // The limit, plus what the two sockets' buffers took in before the client hung up.
    EXPECT_LT(own.repeated_bytes_sent(), 32 * kMiB);
  }
}

TEST_F(TalvaneTest, AnswerUpToTheLimitIsRead) {
  // A valid answer padded with blanks to exactly 1 MiB.
  std::string body = kGoodAnswer;
  // The limit is inclusive: 1048576 bytes are still read, whereas the test above refuses one more.
  // JSON allows blanks after the value, so the padding leaves the answer valid. The subtraction
  // relies on the good answer being shorter than 1 MiB.
  body.append(1024 * 1024 - body.size(), ' ');
  server.on("/v1/talvane", Reply(200, body));
  auto answer = talvane(*client, server.url(), "t", wav, false, "local");
  ASSERT_TRUE(answer.ok()) << answer.error().to_string();
  EXPECT_EQ(answer->text, "Hello, world.");
}

// Three failures before any answer arrives, at different stages: connecting, waiting for the
// reply, and reading the URL. They share the outermost text, and the detail beneath tells them
// apart.
TEST_F(TalvaneTest, UnreachableServerAndTimeOutAreRequestFailures) {
  auto refused = talvane(*client, refused_url(), "t", wav, false, "local");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().outermost(), "talvane request failed");
  EXPECT_NE(refused.error().to_string().find("onnect"), std::string::npos)
      << refused.error().to_string();

  // The client's own limit (1.5 s here, 120 s in the program) ends a silent server.
  server.on("/v1/talvane", Reply(200, kGoodAnswer).after(std::chrono::seconds(20)));
  // The reply would come after 20 s, long after the client's limit, so the wait ends in a timeout
  // and not in a late success.
  auto slow = talvane(*client, server.url(), "t", wav, false, "local");
  ASSERT_FALSE(slow.ok());
  EXPECT_EQ(slow.error().outermost(), "talvane request failed");
  EXPECT_NE(slow.error().to_string().find("timed out"), std::string::npos)
      << slow.error().to_string();

  // A URL that cannot be used comes back as an ordinary error result, so callers need no separate
  // check before they upload.
  auto malformed = talvane(*client, "not a url", "t", wav, false, "local");
  ASSERT_FALSE(malformed.ok());
  EXPECT_EQ(malformed.error().outermost(), "talvane request failed");
}

}  // namespace
}  // namespace talvane::testing
