// A real server on a free loopback port, with a pool of real recognisers, and the helper's own
// HTTP client to talk to it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <regex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/net/client.h"
#include "server/http_server.h"
#include "server/recognizer.h"
#include "support/speech.h"

namespace talvane::server {

inline constexpr std::string_view kToken = "api-test-token";
inline constexpr std::string_view kSentence = "Please send the report to the team before lunch.";

inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A request's log line without its body's size and its time, which vary from run to run.
inline std::string without_size_and_time(const std::string& line) {
  static const std::regex kSizeAndTime(R"(, \d+ bytes in \d+ ms)");
  return std::regex_replace(line, kSizeAndTime, "");
}

// Whether `lines` hold `wanted`, size and time aside.
inline bool has_request_line(const std::vector<std::string>& lines, const std::string& wanted) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
    return without_size_and_time(line) == wanted;
  });
}

class ServerApiTest : public ::testing::Test {
 protected:
  // One model load and one sentence per test program: both take a while.
  static void SetUpTestSuite() {
    auto pool = RecognizerPool::load(model_paths_in(default_model_dir()), 2);
    if (!pool.ok()) {
      load_error_ = new std::string(pool.error().to_string());
      return;
    }
    recognizers_ = std::move(pool).value().release();
    speech_ = new std::string(talvane::testing::flite_wav(kSentence));
  }

  void SetUp() override {
    ASSERT_EQ(load_error_, nullptr) << *load_error_;
    ServerSettings settings;
    settings.port = 0;
    start(settings);
  }

  void start(const ServerSettings& settings) {
    if (server_)
      server_->stop();
    auto started = TalvaneServer::start(settings, TokenCheck(kToken), *recognizers_);
    ASSERT_TRUE(started.ok()) << started.error().to_string();
    server_ = std::move(started).value();
  }

  Result<TalvaneResponse> upload(std::string_view wav, bool cleanup = false,
                                 std::string_view engine = "local",
                                 std::string_view token = kToken) const {
    return talvane(*client_, server_->url(), token, bytes_of(wav), cleanup, engine);
  }

  static const std::string& speech() { return *speech_; }

  static inline std::string* load_error_ = nullptr;
  static inline RecognizerPool* recognizers_ = nullptr;
  static inline std::string* speech_ = nullptr;
  std::unique_ptr<TalvaneServer> server_;
  std::shared_ptr<HttpClient> client_ = build_shared_client("").value();
};

}  // namespace talvane::server
