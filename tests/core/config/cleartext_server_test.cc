#include "core/config/cleartext_server.h"

#include <gtest/gtest.h>

#include "fakes/log_capture.h"

namespace talvane {
namespace {

TEST(SendsTokenInClear, PlainHttpToAnyHostButTheLoopback) {
  struct Case {
    const char* url;
    bool in_clear;
  };
  const Case cases[] = {
      {"http://talvane.example:8800", true},
      {"HTTP://192.168.1.50:8800", true},
      {"http://10.0.0.2", true},
      {"http://[fe80::1]:8800/x", true},
      {"http://localhost.example:8800", true},
      {"http://127.0.0.1@evil.example/", true},
      {"http://evil.example/?localhost", true},
      {"http://128.0.0.1", true},
      {"http://", true},
      {"https://talvane.example:8800", false},
      {"https://192.168.1.50:8800", false},
      {"http://localhost:8800", false},
      {"http://LOCALHOST.", false},
      {"http://127.0.0.1:8800/", false},
      {"http://127.45.6.7", false},
      {"http://[::1]:8800", false},
      {"http://[::ffff:127.0.0.1]:8800", false},
      {"http://user:pw@localhost:8800", false},
      {"", false},
      {"ftp://talvane.example", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sends_token_in_clear(c.url), c.in_clear) << c.url;
}

TEST(WarnIfTokenSentInClear, LogsOneWarningOnlyForACleartextServer) {
  testing::LogCapture log;
  warn_if_token_sent_in_clear("https://talvane.example:8800");
  warn_if_token_sent_in_clear("http://localhost:8800");
  EXPECT_TRUE(log.lines().empty());

  warn_if_token_sent_in_clear("http://talvane.example:8800");
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "talvane_helper warning server \"http://talvane.example:8800\" is "
                             "reached over plain http: the access token is sent in the clear"});
}

}  // namespace
}  // namespace talvane
