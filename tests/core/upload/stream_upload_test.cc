// The streamed upload over a real connection, against a server that reads it as it arrives.
#include "core/upload/stream_upload.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/upload/stream_resample.h"
#include "core/upload/wav.h"
#include "fakes/log_capture.h"
#include "support/http/closing_listener.h"
#include "support/http/multipart.h"
#include "support/http/stream_server.h"

namespace talvane {
namespace {

using testing::Reply;
using testing::StreamServer;

constexpr std::uint32_t kRate = 48000;

// The capture's buffer as the stream sees it: it grows while the test records.
class Mic {
 public:
  void record(std::size_t count) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < count; ++i) {
      const auto at = static_cast<double>(samples_.size());
      samples_.push_back(static_cast<float>(0.5 * std::sin(at * 0.01)));
    }
  }
  LiveSamples live() {
    return [this](std::size_t from, std::vector<float>& out) {
      std::lock_guard lock(mutex_);
      if (from < samples_.size())
        out.insert(out.end(), samples_.begin() + static_cast<std::ptrdiff_t>(from), samples_.end());
    };
  }
  std::vector<float> recording() const {
    std::lock_guard lock(mutex_);
    return samples_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<float> samples_;
};

std::shared_ptr<const HttpClient> plain_client() {
  auto client = HttpClient::create(default_client_settings(), nullptr);
  EXPECT_TRUE(client.ok());
  return std::move(client).value();
}

Config config_for(const std::string& url, const char* token = "tok") {
  Config config;
  config.server_url = url;
  config.api_token = token;
  config.cleanup = true;
  config.cleanup_engine = "LOCAL";
  return config;
}

// The WAV file the stream should have sent for a whole recording.
std::string expected_wav(const std::vector<float>& recording) {
  StreamResampler resampler(kRate);
  std::vector<float> at_16k;
  resampler.push(recording, at_16k);
  resampler.finish(at_16k);
  const auto header = wav_stream_header();
  std::string wav(header.begin(), header.end());
  std::vector<std::uint8_t> pcm(at_16k.size() * 2);
  write_pcm16(at_16k, pcm.data());
  wav.append(pcm.begin(), pcm.end());
  return wav;
}

TEST(StreamUploadTest, AudioReachesTheServerWhileHeldAndTheRestAtRelease) {
  StreamServer server;
  Mic mic;
  KnownServer known;
  testing::LogCapture log;
  auto stream = start_stream(plain_client(), known, config_for(server.url()), mic.live(), kRate);
  mic.record(kRate / 2);
  // Half a second is 16000 bytes at 16 kHz: most of it arrives before the release.
  ASSERT_TRUE(server.wait_for_body(12000));
  ASSERT_EQ(server.uploads().size(), 1u);
  EXPECT_FALSE(server.uploads()[0].complete);
  mic.record(kRate / 2 + 7);

  const std::vector<float> recording = mic.recording();
  auto answer = stream->finish(recording);
  ASSERT_TRUE(answer.has_value());
  ASSERT_TRUE(answer->ok()) << answer->error().to_string();
  EXPECT_EQ((*answer)->text, "Streamed words.");
  EXPECT_TRUE(log.contains(
      fmt::format("talvane_helper::macos info wav {} bytes", expected_wav(recording).size())));

  const auto uploads = server.uploads();
  ASSERT_EQ(uploads.size(), 1u);
  const testing::RecordedRequest& request = uploads[0].request;
  EXPECT_TRUE(uploads[0].complete);
  EXPECT_EQ(request.target, "/v1/talvane/stream");
  EXPECT_EQ(request.header("Authorization"), "Bearer tok");
  EXPECT_EQ(request.header("Transfer-Encoding"), "chunked");
  EXPECT_EQ(request.header_count("Content-Length"), 0u);
  const auto parts =
      testing::split_multipart(request.header("Content-Type").value_or(""), request.body);
  ASSERT_TRUE(parts.has_value());
  ASSERT_EQ(parts->size(), 4u);
  EXPECT_EQ((*parts)[0].name, "file");
  EXPECT_EQ((*parts)[0].filename, "audio.wav");
  EXPECT_EQ((*parts)[0].content_type, "audio/wav");
  EXPECT_EQ((*parts)[0].data, expected_wav(recording));
  const std::vector<std::pair<std::string, std::string>> fields = {
      {(*parts)[1].name, (*parts)[1].data},
      {(*parts)[2].name, (*parts)[2].data},
      {(*parts)[3].name, (*parts)[3].data}};
  EXPECT_EQ(fields, (std::vector<std::pair<std::string, std::string>>{
                        {"cleanup", "true"}, {"cleanup_engine", "local"}, {"source", "helper"}}));
}

TEST(StreamUploadTest, CancelAbortsTheRequest) {
  StreamServer server;
  Mic mic;
  KnownServer known;
  auto stream = start_stream(plain_client(), known, config_for(server.url()), mic.live(), kRate);
  mic.record(kRate / 4);
  ASSERT_TRUE(server.wait_for_body(4000));
  stream->cancel();
  ASSERT_TRUE(server.wait_for_end());
  EXPECT_FALSE(server.uploads()[0].complete);
}

// The health answer is read once per server and token, and only a server that names a stream
// path gets one; any other gets nothing until the recording goes in one piece.
TEST(StreamUploadTest, StreamsOnlyToAServerThatSaysItTakesStreams) {
  StreamServer plain(R"({"status":"ok"})");
  StreamServer streaming;
  KnownServer known;
  const auto client = plain_client();
  const auto record = [&](const Config& config) {
    Mic mic;
    mic.record(kRate / 10);
    auto stream = start_stream(client, known, config, mic.live(), kRate);
    return stream->finish(mic.recording());
  };

  EXPECT_FALSE(record(config_for(plain.url())).has_value());
  EXPECT_TRUE(plain.uploads().empty());
  EXPECT_FALSE(record(config_for(plain.url())).has_value());
  EXPECT_EQ(plain.health_checks(), 1u);

  EXPECT_TRUE(record(config_for(streaming.url())).has_value());
  EXPECT_TRUE(record(config_for(streaming.url())).has_value());
  EXPECT_EQ(streaming.health_checks(), 1u);
  EXPECT_TRUE(record(config_for(streaming.url(), "other")).has_value());
  EXPECT_EQ(streaming.health_checks(), 2u);
  EXPECT_EQ(streaming.uploads().size(), 3u);

  // A server of the openai kind takes no stream, even at an address that would.
  Config openai = config_for(streaming.url());
  openai.server_api = "openai";
  Mic mic;
  EXPECT_EQ(start_stream(client, known, openai, mic.live(), kRate), nullptr);
  EXPECT_EQ(streaming.uploads().size(), 3u);
}

// Nothing is lost to a network failure: no answer means the one-shot upload, and the server is
// asked afresh next time.
TEST(StreamUploadTest, AStreamThatBreaksOffLeavesTheRecordingToTheOneShotUpload) {
  for (auto hangup :
       {testing::ClosingListener::Hangup::kClose, testing::ClosingListener::Hangup::kReset}) {
    testing::ClosingListener listener(hangup);
    KnownServer known;
    known.remember(listener.url(), "tok", ServerHealth{"/v1/talvane/stream"});
    Mic mic;
    auto stream =
        start_stream(plain_client(), known, config_for(listener.url()), mic.live(), kRate);
    mic.record(kRate);
    EXPECT_FALSE(stream->finish(mic.recording()).has_value());
    EXPECT_FALSE(known.lookup(listener.url(), "tok").has_value());
  }
}

// Every answer of the server means to the user what it means after the one-shot upload.
TEST(StreamUploadTest, TheAnswerIsTakenAsTheOneShotUploadsIs) {
  const Reply replies[] = {
      Reply(200, R"({"raw":"a","text":"","cleaned":false,"stt_ms":1,"cleanup_ms":0,)"
                 R"("cleanup_error":"quota","cleanup_engine":null})"),
      Reply(200, R"({"raw":" ","text":"","cleaned":false,"stt_ms":1,"cleanup_ms":0})"),
      Reply(200, "not json"),
      Reply(401, R"({"detail":"bad token"})"),
      Reply(413, "too long", "text/plain"),
  };
  StreamServer server;
  KnownServer known;
  for (const Reply& reply : replies) {
    SCOPED_TRACE(reply.body);
    server.answer(reply);
    Mic mic;
    mic.record(kRate / 10);
    const Config config = config_for(server.url());
    auto stream = start_stream(plain_client(), known, config, mic.live(), kRate);
    auto streamed = stream->finish(mic.recording());
    ASSERT_TRUE(streamed.has_value());
    const auto one_shot = transcribe_only(config, mic.recording(), kRate);
    ASSERT_EQ(streamed->ok(), one_shot.ok());
    if (one_shot.ok()) {
      EXPECT_EQ((*streamed)->text, one_shot->text);
      EXPECT_EQ((*streamed)->cleanup_error, one_shot->cleanup_error);
    } else {
      EXPECT_EQ(streamed->error().to_string(), one_shot.error().to_string());
    }
  }
}

}  // namespace
}  // namespace talvane
