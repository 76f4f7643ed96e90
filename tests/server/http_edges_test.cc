// What other clients may send: hostile and broken requests, slow ones, TLS, and the log.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/pem.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "api_fixture.h"
#include "fakes/log_capture.h"
#include "raw_connection.h"
#include "support/http/test_certs.h"
#include "support/temp_home.h"

namespace talvane::server {
namespace {

using talvane::testing::silent_wav;

const std::string kBearer = "Bearer " + std::string(kToken);

TEST_F(ServerApiTest, BrokenAndHostileRequestsGetJsonErrors) {
  httplib::Client http("127.0.0.1", server_->port());
  const httplib::Headers auth = {{"Authorization", kBearer}};
  struct Case {
    const char* what;
    std::function<httplib::Result()> send;
    int status;
    std::string body;
    std::string allow = {};                  // the methods a 405 names
    std::optional<std::size_t> length = {};  // announced, when not the body's own
  };
  const std::string long_engine(1000, 'x');
  const std::string healthy = R"({"status":"ok","stream":"/v1/talvane/stream"})";
  const std::string not_found = R"({"error":"not found"})";
  const std::string not_allowed = R"({"error":"method not allowed"})";
  auto with_method = [&](const char* method, const char* path) {
    httplib::Request request;
    request.method = method;
    request.path = path;
    return http.send(request);
  };
  const Case cases[] = {
      {"a health check", [&] { return http.Get("/health"); }, 200, healthy},
      {"a health check's head", [&] { return http.Head("/health"); }, 200, "", "", healthy.size()},
      {"the health check's options", [&] { return http.Options("/health"); }, 405, not_allowed,
       "GET, HEAD"},
      {"a health check posted", [&] { return http.Post("/health", "{}", "application/json"); }, 405,
       not_allowed, "GET, HEAD"},
      {"a method nobody knows", [&] { return with_method("BREW", "/health"); }, 405, not_allowed,
       "GET, HEAD"},
      {"an unknown path", [&] { return http.Get("/v1/other"); }, 404, not_found},
      {"an unknown path's head", [&] { return http.Head("/v1/other"); }, 404, "", "",
       not_found.size()},
      {"the upload path read", [&] { return http.Get("/v1/talvane"); }, 405, not_allowed, "POST"},
      {"the stream path's options", [&] { return with_method("OPTIONS", "/v1/talvane/stream"); },
       405, not_allowed, "POST"},
      {"no credential", [&] { return http.Post("/v1/talvane", "{}", "application/json"); }, 401,
       R"({"error":"missing or wrong access token"})"},
      {"another scheme",
       [&] {
         return http.Post("/v1/talvane", {{"Authorization", "Basic " + std::string(kToken)}},
                          httplib::MultipartFormDataItems{{"file", silent_wav(10), "a.wav", ""}});
       },
       401, R"({"error":"missing or wrong access token"})"},
      {"a body that is no form",
       [&] { return http.Post("/v1/talvane", auth, "just text", "text/plain"); }, 400,
       R"({"error":"expected a multipart form"})"},
      {"a form without the file",
       [&] {
         return http.Post("/v1/talvane", auth,
                          httplib::MultipartFormDataItems{{"cleanup", "true", "", ""}});
       },
       400, R"({"error":"the form has no \"file\" part"})"},
      {"an engine name of a thousand bytes",
       [&] {
         return http.Post("/v1/talvane", auth,
                          httplib::MultipartFormDataItems{{"file", silent_wav(10), "a.wav", ""},
                                                          {"cleanup_engine", long_engine, "", ""}});
       },
       400, R"({"error":"the form could not be read"})"},
      {"a form of many parts",
       [&] {
         return http.Post("/v1/talvane", auth,
                          httplib::MultipartFormDataItems(40, {"source", "helper", "", ""}));
       },
       400, R"({"error":"the form could not be read"})"},
      {"an engine name with markup and quotes",
       [&] {
         return http.Post("/v1/talvane", auth,
                          httplib::MultipartFormDataItems{{"file", silent_wav(10), "a.wav", ""},
                                                          {"cleanup", "true", "", ""},
                                                          {"cleanup_engine", "<b>\"x\"", "", ""}});
       },
       200,
       R"({"cleaned":false,"cleanup_engine":null,"cleanup_error":"engine unavailable","cleanup_ms":0,"raw":"","stt_ms":0,"text":""})"},
  };
  for (const Case& c : cases) {
    auto result = c.send();
    ASSERT_TRUE(result) << c.what << ": " << httplib::to_string(result.error());
    EXPECT_EQ(result->status, c.status) << c.what;
    EXPECT_EQ(result->get_header_value("Content-Type"), "application/json") << c.what;
    EXPECT_EQ(result->get_header_value("Allow"), c.allow) << c.what;
    if (c.length) {
      EXPECT_EQ(result->get_header_value("Content-Length"), std::to_string(*c.length)) << c.what;
    }
    if (c.status == 200 && c.body.find("stt_ms") != std::string::npos) {
      // stt_ms varies; everything else is fixed.
      auto body = result->body;
      const auto at = body.find("\"stt_ms\":") + 9;
      // Built anew rather than with replace(), where g++ 12 at -O3 gives a false -Wrestrict.
      body = body.substr(0, at) + "0" + body.substr(body.find(',', at));
      EXPECT_EQ(body, c.body) << c.what;
    } else {
      EXPECT_EQ(result->body, c.body) << c.what;
    }
  }
  EXPECT_TRUE(upload(silent_wav(1600)).ok()) << "the server keeps serving";
}

TEST_F(ServerApiTest, RequestsThatArriveTooSlowlyAreCut) {
  ServerSettings settings;
  settings.port = 0;
  settings.read_timeout = std::chrono::seconds(1);
  settings.request_timeout = std::chrono::seconds(2);
  start(settings);
  const std::string head =
      "POST /v1/talvane HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + kBearer +
      "\r\nContent-Type: multipart/form-data; boundary=b\r\nContent-Length: 100000\r\n\r\n"
      "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.wav\"\r\n\r\n";

  // A body that stops coming: the wait for more bytes ends.
  {
    RawConnection stalled(server_->port());
    ASSERT_TRUE(stalled.connected());
    stalled.send(head);
    const std::string answer = stalled.receive_all();
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 408 ")) << answer;
    EXPECT_NE(answer.find(R"({"error":"the request stalled for 1 s"})"), std::string::npos);
  }
  // A body that keeps coming, a few bytes at a time: the whole request has a time limit.
  {
    RawConnection trickle(server_->port());
    ASSERT_TRUE(trickle.connected());
    trickle.send(head);
    for (int i = 0; i < 200 && !trickle.readable(); ++i) {
      trickle.send(std::string(16, 'a'));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const std::string answer = trickle.receive_all();
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 408 ")) << answer;
    EXPECT_NE(answer.find(R"({"error":"the request took longer than 2 s to arrive"})"),
              std::string::npos);
  }
  EXPECT_TRUE(upload(silent_wav(1600)).ok()) << "the server keeps serving";
}

TEST_F(ServerApiTest, ServesHttpsWithAGivenCertificateAndKey) {
  talvane::testing::TempHome folder;
  const talvane::testing::TestCa ca("Talvane Server Test CA");
  const auto identity = ca.issue({"127.0.0.1", "localhost"});
  const auto certificate = folder.path() / "server.pem";
  const auto key = folder.path() / "server.key";
  std::FILE* out = std::fopen(certificate.c_str(), "w");
  ASSERT_NE(out, nullptr);
  std::fputs(identity.certificate_pem().c_str(), out);
  std::fclose(out);
  out = std::fopen(key.c_str(), "w");
  ASSERT_NE(out, nullptr);
  PEM_write_PrivateKey(out, identity.key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(out);

  ServerSettings settings;
  settings.port = 0;
  settings.tls = TlsFiles{certificate, key};
  settings.read_timeout = std::chrono::seconds(2);
  start(settings);
  ASSERT_TRUE(server_->url().starts_with("https://127.0.0.1:")) << server_->url();

  // Handshakes that trickle in a byte at a time hold nobody up, and end with the head's limit.
  std::vector<std::unique_ptr<RawConnection>> hellos;
  for (int i = 0; i < 16; ++i)
    hellos.push_back(std::make_unique<RawConnection>(server_->port()));
  std::atomic<bool> trickling = true;
  std::thread trickler([&] {
    const std::string hello("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11);
    for (std::size_t at = 0; trickling; at = (at + 1) % hello.size()) {
      for (auto& connection : hellos)
        connection->send(hello.substr(at, 1));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  auto trusting = build_shared_client(ca.pem());
  ASSERT_TRUE(trusting.ok()) << trusting.error().to_string();
  EXPECT_TRUE(health(**trusting, server_->url()).ok());
  for (auto& connection : hellos)
    EXPECT_EQ(connection->receive_all(), "") << "closed without an answer";
  trickling = false;
  trickler.join();
  auto answer =
      talvane(**trusting, server_->url(), kToken, bytes_of(silent_wav(1600)), false, "local");
  EXPECT_TRUE(answer.ok()) << answer.error().to_string();
  // A client that does not trust the issuer never gets as far as sending the token.
  EXPECT_FALSE(health(*client_, server_->url()).ok());

  settings.tls = TlsFiles{certificate, folder.path() / "missing.key"};
  auto refused = TalvaneServer::start(settings, TokenCheck(kToken), *recognizers_);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().to_string(), "cannot use the certificate " + certificate.string() +
                                             " with the key " +
                                             (folder.path() / "missing.key").string());
}

TEST_F(ServerApiTest, LogsOneLinePerRequestWithTheTranscriptOnlyWhenAsked) {
  for (bool log_transcripts : {false, true}) {
    talvane::testing::LogCapture log;
    ServerSettings settings;
    settings.port = 0;
    settings.upload.log_transcripts = log_transcripts;
    start(settings);
    auto answer = upload(speech(), true);
    ASSERT_TRUE(answer.ok()) << answer.error().to_string();
    ASSERT_TRUE(upload(speech(), false, "local", "wrong").error().to_string().find("401") !=
                std::string::npos);
    // The line follows the answer out of the door: wait for it.
    for (int i = 0; i < 500 && log.lines("talvane_server").size() < 2; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Each request's line is written as its answer leaves, so two quick ones may swap.
    auto lines = log.lines("talvane_server");
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_TRUE(std::regex_search(lines[0], std::regex(R"(, \d+ bytes in \d+ ms)")))
        << "each request line tells the body's size and the time taken: " << lines[0];
    for (auto& line : lines)
      line = without_size_and_time(line);
    const std::string accepted_prefix = "talvane_server info POST /v1/talvane 200 from 127.0.0.1: ";
    const bool in_order = lines[0].starts_with(accepted_prefix);
    const std::string& accepted = lines[in_order ? 0 : 1];
    const std::string& refused = lines[in_order ? 1 : 0];
    EXPECT_TRUE(accepted.starts_with(accepted_prefix)) << accepted;
    EXPECT_NE(accepted.find(" s audio, stt "), std::string::npos) << accepted;
    EXPECT_EQ(accepted.find(answer->text) != std::string::npos, log_transcripts) << accepted;
    EXPECT_EQ(refused,
              "talvane_server info POST /v1/talvane 401 from 127.0.0.1: missing or wrong "
              "access token");
  }
}

}  // namespace
}  // namespace talvane::server
