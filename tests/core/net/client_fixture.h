// Shared pieces of the client tests: a client with short limits that trusts a test CA.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "core/net/client.h"
#include "core/net/http_client.h"
#include "support/http/test_certs.h"
#include "support/http/test_server.h"

namespace talvane::testing {

// The program's settings with limits short enough for time-out tests.
inline ClientSettings quick_settings() {
  ClientSettings settings = default_client_settings();
  settings.connect_timeout = std::chrono::milliseconds(2000);
  settings.request_timeout = std::chrono::milliseconds(1500);
  return settings;
}

inline std::shared_ptr<HttpClient> make_client(const std::string& ca_pem,
                                               ClientSettings settings = quick_settings()) {
  auto root = parse_extra_root(ca_pem);
  EXPECT_TRUE(root.ok()) << root.error().to_string();
  auto client = HttpClient::create(std::move(settings), std::move(root).value());
  EXPECT_TRUE(client.ok()) << client.error().to_string();
  return std::move(client).value();
}

// A URL on which nothing listens: a server's port just after it stopped.
inline std::string refused_url() {
  TestServer server;
  std::string url = server.url();
  server.stop();
  return url;
}

inline const TestCa& test_ca() {
  static const TestCa ca("Talvane Test CA");
  return ca;
}

inline constexpr const char* kGoodAnswer =
    R"({"raw":"hello world","text":"Hello, world.","cleaned":true,"stt_ms":412,)"
    R"("cleanup_ms":97,"cleanup_error":null,"cleanup_engine":"local"})";

}  // namespace talvane::testing
