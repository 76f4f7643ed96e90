// Hostile clients against the running server: while each kind holds its connections open, the
// helper's health check and a real upload are still answered, the server's memory stays within
// its bound, and every hostile connection ends with the answer it deserves, in time.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api_fixture.h"
#include "raw_connection.h"
#include "resident_memory.h"

namespace talvane::server {
namespace {

using talvane::testing::silent_wav;

const std::string kBearer = "Bearer " + std::string(kToken);

std::string upload_head(std::string_view path, std::string_view authorization,
                        std::string_view extra = "") {
  return fmt::format(
      "POST {} HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: {}\r\nContent-Type: "
      "multipart/form-data; boundary=b\r\n{}",
      path, authorization, extra);
}

struct Probe {
  const char* what;
  std::size_t connections;
  std::string opening;  // sent at once
  std::string trickle;  // then sent a byte at a time until the answer comes, if not empty
  int status;           // of the answer each connection gets; 0: closed without one
  std::string body_part;
};

// Opens the probe's connections, keeps them trickling, and returns what each was answered.
class Attack {
 public:
  Attack(int port, const Probe& probe) {
    for (std::size_t i = 0; i < probe.connections; ++i) {
      connections_.push_back(std::make_unique<RawConnection>(port));
      connections_.back()->send(probe.opening);
    }
    if (!probe.trickle.empty())
      trickler_ = std::thread([this, trickle = probe.trickle] {
        for (std::size_t at = 0; !stop_; at = (at + 1) % trickle.size()) {
          for (auto& connection : connections_)
            if (!connection->readable())
              connection->send(trickle.substr(at, 1));
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
      });
  }
  ~Attack() { stop(); }
  std::vector<RawAnswer> answers() {
    std::vector<RawAnswer> all;
    for (auto& connection : connections_)
      all.push_back(parse_answer(connection->receive_all()));
    stop();
    return all;
  }
  std::size_t opened() const {
    std::size_t count = 0;
    for (const auto& connection : connections_)
      count += connection->connected() ? 1 : 0;
    return count;
  }

 private:
  void stop() {
    stop_ = true;
    if (trickler_.joinable())
      trickler_.join();
  }
  std::vector<std::unique_ptr<RawConnection>> connections_;
  std::atomic<bool> stop_ = false;
  std::thread trickler_;
};

TEST_F(ServerApiTest, HostileClientsNeitherStarveNorSwellTheServer) {
  ServerSettings settings;
  settings.port = 0;
  settings.read_timeout = std::chrono::seconds(2);
  settings.request_timeout = std::chrono::seconds(4);
  start(settings);
  const std::string big_boundary(2048, 'x');
  const std::string gzip_body(1 << 20, '\x1f');
  const Probe probes[] = {
      {"idle connections", 16, "", "", 0, ""},
      {"heads trickled a byte at a time", 16, "GET /health HTTP/1.1\r\n", "X-Slow: abcdefgh\r\n",
       408, R"({"error":"the request took too long to arrive"})"},
      {"bodies trickled without a token", 16,
       upload_head("/v1/talvane", "Bearer wrong", "Content-Length: 100000\r\n\r\n"), "abcdefgh",
       401, R"({"error":"missing or wrong access token"})"},
      {"bodies trickled to an unknown path", 16,
       upload_head("/v1/other", kBearer, "Content-Length: 100000\r\n\r\n"), "abcdefgh", 404,
       R"({"error":"not found"})"},
      {"a compressed body to an unknown path", 1,
       upload_head("/any", "none", "Content-Encoding: gzip\r\nContent-Length: 1048576\r\n\r\n") +
           gzip_body,
       "", 404, R"({"error":"not found"})"},
      {"chunked bodies to an unknown path", 4,
       upload_head("/v2/x", "none", "Transfer-Encoding: chunked\r\n\r\n") + "100000\r\n" +
           std::string(1 << 20, 'a'),
       "", 404, R"({"error":"not found"})"},
      {"a request line without an end", 1, "GET /" + std::string(1 << 20, 'a'), "", 431,
       R"({"error":"the request head is too large"})"},
      {"header lines without an end", 1,
       [] {
         std::string head = "GET /health HTTP/1.1\r\n";
         for (int i = 0; i < 20000; ++i)
           head += "X-Many: value\r\n";
         return head;
       }(),
       "", 431, R"({"error":"the request head is too large"})"},
      {"a boundary of 2048 characters", 1,
       fmt::format("POST /v1/talvane HTTP/1.1\r\nAuthorization: {}\r\nContent-Type: "
                   "multipart/form-data; boundary={}\r\nContent-Length: 18000000\r\n\r\n",
                   kBearer, big_boundary),
       "", 400, R"({"error":"expected a multipart form"})"},
      {"a length above the cap", 1,
       upload_head("/v1/talvane", kBearer, "Content-Length: 999999999\r\n\r\n"), "", 413,
       "seconds of audio allow"},
      {"a continue asked for with a wrong token", 1,
       upload_head("/v1/talvane", "Bearer wrong",
                   "Expect: 100-continue\r\nContent-Length: 1000\r\n\r\n"),
       "", 401, R"({"error":"missing or wrong access token"})"},
      // The OpenAI-shaped upload is held to the same rules, answered in that API's shape.
      {"OpenAI-shaped bodies trickled without a token", 8,
       upload_head("/v1/audio/transcriptions", "Bearer wrong", "Content-Length: 100000\r\n\r\n"),
       "abcdefgh", 401, R"("type":"authentication_error")"},
      {"an OpenAI-shaped length above the cap", 1,
       upload_head("/v1/audio/transcriptions", kBearer, "Content-Length: 999999999\r\n\r\n"), "",
       413, "seconds of audio allow"},
      {"an OpenAI-shaped body that stops", 1,
       upload_head("/v1/audio/transcriptions", kBearer, "Content-Length: 100000\r\n\r\n") +
           "--b\r\n",
       "", 408, "stalled"},
      {"an OpenAI-shaped continue asked for with a wrong token", 1,
       upload_head("/v1/audio/transcriptions", "Bearer wrong",
                   "Expect: 100-continue\r\nContent-Length: 1000\r\n\r\n"),
       "", 401, R"("type":"authentication_error")"},
      // Refused with the head it came in, before the token is looked at.
      {"a token with a NUL and more after it", 1,
       upload_head("/v1/talvane", kBearer + std::string(1, '\0') + "junk",
                   "Content-Length: 10\r\n\r\n"),
       "", 400, R"({"error":"bad request"})"},
      {"a long Range on the health check", 1,
       "GET /health HTTP/1.1\r\nRange: bytes=" + std::string(4000, '0') + "-\r\n\r\n", "", 200,
       R"({"status":"ok","stream":"/v1/talvane/stream"})"},
  };

  const std::size_t baseline = resident_bytes();
  std::size_t peak = baseline;
  std::vector<std::unique_ptr<Attack>> attacks;
  // All at once: more than 64 hostile connections open together.
  for (const Probe& probe : probes)
    attacks.push_back(std::make_unique<Attack>(server_->port(), probe));
  for (std::size_t i = 0; i < std::size(probes); ++i)
    EXPECT_EQ(attacks[i]->opened(), probes[i].connections) << probes[i].what;

  // The helper's own calls, under attack: health has its own 5 s limit, the upload 120 s.
  const auto before_health = std::chrono::steady_clock::now();
  const auto healthy = health(*client_, server_->url());
  const auto health_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - before_health);
  EXPECT_TRUE(healthy.ok()) << healthy.error().to_string();
  const auto uploaded = upload(speech());
  EXPECT_TRUE(uploaded.ok()) << uploaded.error().to_string();
  peak = std::max(peak, resident_bytes());
  RecordProperty("health_ms_under_attack", static_cast<int>(health_ms.count()));
  std::printf("health under attack: %lld ms\n", static_cast<long long>(health_ms.count()));

  for (std::size_t i = 0; i < std::size(probes); ++i) {
    for (const RawAnswer& answer : attacks[i]->answers()) {
      EXPECT_EQ(answer.status, probes[i].status) << probes[i].what;
      EXPECT_NE(answer.body.find(probes[i].body_part), std::string::npos)
          << probes[i].what << ": " << answer.body;
      EXPECT_EQ(answer.body.find("100 Continue"), std::string::npos) << probes[i].what;
    }
    peak = std::max(peak, resident_bytes());
  }
  EXPECT_LT(peak - baseline, memory_margin_bytes(settings, recognizers_->size()))
      << "baseline " << baseline << ", peak " << peak;
  std::printf("memory under attack: %zu MB above the %zu MB before\n", (peak - baseline) >> 20,
              baseline >> 20);
  EXPECT_TRUE(health(*client_, server_->url()).ok()) << "the server keeps serving";
}

TEST_F(ServerApiTest, ASecondServerOnTheSameAddressDoesNotStart) {
  ServerSettings settings;
  settings.port = server_->port();
  auto second = TalvaneServer::start(settings, TokenCheck(kToken), *recognizers_);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().to_string(),
            fmt::format("cannot listen on 127.0.0.1 port {}: the address is in use, perhaps by "
                        "another talvane-server",
                        server_->port()));
  EXPECT_TRUE(health(*client_, server_->url()).ok()) << "the first one keeps serving";
}

}  // namespace
}  // namespace talvane::server
