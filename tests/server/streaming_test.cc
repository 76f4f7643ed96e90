// The streamed upload as the helper sends it: a chunked form whose WAV header leaves the length
// open, the samples as they are captured, then the fields. And what becomes of a recording,
// streamed or whole, whose client goes away before its words.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "api_fixture.h"
#include "core/upload/wav.h"
#include "fakes/log_capture.h"
#include "raw_connection.h"
#include "server/wav_stream.h"
#include "upload_requests.h"

namespace talvane::server {
namespace {

using talvane::testing::flite_wav;
using talvane::testing::wav_samples;

// A WAV file of 16 kHz mono samples, byte for byte.
std::string encode_wav_16k_of(const std::vector<std::int16_t>& samples) {
  return "RIFF" + le32(static_cast<std::uint32_t>(36 + samples.size() * 2)) + "WAVEfmt " +
         le32(16) + std::string("\x01\x00\x01\x00", 4) + le32(16000) + le32(32000) +
         std::string("\x02\x00\x10\x00", 4) + "data" +
         le32(static_cast<std::uint32_t>(samples.size() * 2)) + pcm_bytes(samples);
}

RawAnswer stream(int port, const std::vector<std::int16_t>& samples, std::size_t piece_bytes,
                 bool cleanup = true, std::string_view engine = "local") {
  RawConnection connection(port);
  if (!connection.connected())
    return {};
  open_stream(connection, kToken);
  const std::string pcm = pcm_bytes(samples);
  for (std::size_t at = 0; at < pcm.size(); at += piece_bytes)
    connection.send_chunk(pcm.substr(at, piece_bytes));
  close_stream(connection, cleanup, engine);
  return parse_answer(connection.receive_all());
}

// The answer without the times, which vary.
nlohmann::json timeless(std::string_view body) {
  auto record = nlohmann::json::parse(body, nullptr, false);
  if (record.is_object()) {
    record.erase("stt_ms");
    record.erase("cleanup_ms");
  }
  return record;
}

TEST_F(ServerApiTest, AStreamGetsTheAnswerOfTheOneShotUploadOfTheSameAudio) {
  httplib::Client http("127.0.0.1", server_->port());
  auto health = http.Get("/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->body, R"({"status":"ok","stream":"/v1/talvane/stream"})");

  const auto sentences = talvane::testing::test_sentences();
  ASSERT_GE(sentences.size(), 5u);
  // The two shortest sentences as two phrases with pauses between, which the server searches
  // one by one as they arrive.
  std::vector<std::int16_t> phrases;
  for (std::size_t i = 3; i < 5; ++i) {
    const auto spoken = wav_samples(flite_wav(sentences[i]));
    phrases.insert(phrases.end(), spoken.begin(), spoken.end());
    phrases.insert(phrases.end(), 16000, 0);
  }
  const struct {
    std::string what;
    std::string wav;
    std::size_t piece_bytes;
  } recordings[] = {
      // Pieces of odd sizes cut samples in half; big ones carry several blocks at once.
      {std::string(sentences[0]), flite_wav(sentences[0]), 3201},
      {std::string(sentences[1]), flite_wav(sentences[1]), 640},
      {std::string(sentences[2]), flite_wav(sentences[2]), 65536},
      {"two phrases", encode_wav_16k_of(phrases), 3201},
  };
  std::string phrases_words;
  for (const auto& recording : recordings) {
    SCOPED_TRACE(recording.what);
    auto one_shot = upload(recording.wav, true);
    ASSERT_TRUE(one_shot.ok()) << one_shot.error().to_string();
    const RawAnswer streamed =
        stream(server_->port(), wav_samples(recording.wav), recording.piece_bytes);
    ASSERT_EQ(streamed.status, 200) << streamed.body;
    const auto record = timeless(streamed.body);
    EXPECT_EQ(record["raw"], one_shot->raw);
    EXPECT_EQ(record["text"], one_shot->text);
    EXPECT_EQ(record, timeless(nlohmann::json{{"raw", one_shot->raw},
                                              {"text", one_shot->text},
                                              {"cleaned", true},
                                              {"cleanup_error", nullptr},
                                              {"cleanup_engine", "local"}}
                                   .dump()));
    phrases_words = one_shot->raw;
  }
  // The last recording's phrases all came back, joined with blanks.
  EXPECT_LE(talvane::testing::word_error_rate(fmt::format("{} {}", sentences[3], sentences[4]),
                                              phrases_words),
            0.2)
      << phrases_words;
}

TEST_F(ServerApiTest, StreamsKeepTheServersLimits) {
  ServerSettings settings;
  settings.port = 0;
  settings.upload.max_audio_seconds = 2;
  settings.read_timeout = std::chrono::seconds(1);
  start(settings);
  struct Case {
    const char* what;
    std::function<void(RawConnection&)> send;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"a stream longer than the longest recording",
       [](RawConnection& c) {
         open_stream(c, kToken);
         const std::string second = pcm_bytes(std::vector<std::int16_t>(16000, 0));
         for (int i = 0; i < 3 && !c.readable(); ++i)
           c.send_chunk(second);
       },
       413, R"({"error":"the recording is longer than 2 seconds"})"},
      {"a wrong token, answered before any body", [](RawConnection& c) { open_stream(c, "wrong"); },
       401, R"({"error":"missing or wrong access token"})"},
      {"another sample rate",
       [](RawConnection& c) {
         open_stream(c, kToken, 44100);
         c.send_chunk(pcm_bytes(std::vector<std::int16_t>(1600, 0)));
       },
       400, R"({"error":"could not decode audio: 44100 Hz, expected 16000 Hz"})"},
      {"a stream that stops sending",
       [](RawConnection& c) {
         open_stream(c, kToken);
         c.send_chunk(pcm_bytes(std::vector<std::int16_t>(1600, 0)));
       },
       408, R"({"error":"the request stalled for 1 s"})"},
  };
  for (const Case& c : cases) {
    RawConnection connection(server_->port());
    ASSERT_TRUE(connection.connected());
    c.send(connection);
    const RawAnswer answer = parse_answer(connection.receive_all());
    EXPECT_EQ(answer.status, c.status) << c.what;
    EXPECT_EQ(answer.body, c.body) << c.what;
  }
}

TEST_F(ServerApiTest, AnAbortedStreamKeepsNothingAndTheNextOneIsServed) {
  talvane::testing::LogCapture log;
  {
    RawConnection connection(server_->port());
    ASSERT_TRUE(connection.connected());
    // The server's "100 Continue" shows that it took the connection: a reset before that is
    // a connection it never saw, and counted as such.
    open_stream(connection, kToken, 16000, "Expect: 100-continue\r\n");
    ASSERT_TRUE(connection.wait_readable());
    connection.send_chunk(pcm_bytes(wav_samples(speech())));
    connection.abort();
  }
  for (int i = 0; i < 1000 && log.lines("talvane_server").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto lines = log.lines("talvane_server");
  ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
  EXPECT_EQ(without_size_and_time(lines[0]),
            "talvane_server info POST /v1/talvane/stream - from 127.0.0.1: the client went away "
            "before its request was whole; nothing kept");
  // Both recognisers are free again: two streams at once are served.
  std::vector<std::thread> both;
  RawAnswer answers[2];
  for (auto& answer : answers)
    both.emplace_back([&] { answer = stream(server_->port(), wav_samples(speech()), 8192); });
  for (auto& thread : both)
    thread.join();
  for (const auto& answer : answers)
    EXPECT_EQ(answer.status, 200) << answer.body;
}

TEST_F(ServerApiTest, ARecordingWhoseClientWentAwayStopsBeingRecognised) {
  // One recogniser for the server: the next upload waits for it unless the abandoned
  // recording gives it back at once.
  auto held = recognizers_->acquire();
  ASSERT_TRUE(held);
  // Tens of seconds of speech: recognising it all takes several times longer than the next
  // upload's short sentence.
  std::vector<std::int16_t> sentences;
  for (std::string_view sentence : talvane::testing::test_sentences()) {
    const auto samples = wav_samples(flite_wav(sentence));
    sentences.insert(sentences.end(), samples.begin(), samples.end());
  }
  std::vector<std::int16_t> long_speech;
  for (int round = 0; round < 3; ++round)
    long_speech.insert(long_speech.end(), sentences.begin(), sentences.end());
  const std::string long_wav = wav_of(long_speech);

  auto timed_upload = [this](std::string_view wav) {
    const auto start = std::chrono::steady_clock::now();
    auto answer = upload(wav);
    return std::pair{std::move(answer), std::chrono::steady_clock::now() - start};
  };
  // The baseline, in this run: the whole recording recognised for a client that waits.
  const auto [whole, whole_took] = timed_upload(long_wav);
  ASSERT_TRUE(whole.ok()) << whole.error().to_string();
  ASSERT_FALSE(whole->raw.empty());

  const std::string form_boundary = "b";
  const std::string form = fmt::format(
      "--{0}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.wav\"\r\n"
      "Content-Type: audio/wav\r\n\r\n{1}\r\n--{0}--\r\n",
      form_boundary, long_wav);
  const struct {
    const char* what;
    std::function<void(RawConnection&)> send;  // then the client leaves
    std::string logged;
  } cases[] = {
      {"a whole recording, its body sent",
       [&](RawConnection& c) {
         c.send(fmt::format("POST /v1/talvane HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: "
                            "Bearer {}\r\nContent-Type: multipart/form-data; boundary={}\r\n"
                            "Content-Length: {}\r\n\r\n",
                            kToken, form_boundary, form.size()) +
                form);
       },
       "talvane_server info POST /v1/talvane - from 127.0.0.1: the client went away before the "
       "answer"},
      {"a stream, its samples sent",
       [&](RawConnection& c) {
         open_stream(c, kToken);
         const std::string pcm = pcm_bytes(long_speech);
         for (std::size_t at = 0; at < pcm.size(); at += 65536)
           c.send_chunk(pcm.substr(at, 65536));
       },
       "talvane_server info POST /v1/talvane/stream - from 127.0.0.1: the client went away "
       "before its request was whole; nothing kept"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    talvane::testing::LogCapture log;
    {
      RawConnection connection(server_->port());
      ASSERT_TRUE(connection.connected());
      c.send(connection);
      // Gone while its recording is being recognised, not before it starts; and well before
      // the server's own limit for a stream that stops sending, however slow the machine.
      std::this_thread::sleep_for(
          std::min<std::chrono::steady_clock::duration>(whole_took / 8, std::chrono::seconds(2)));
    }
    const auto [next, next_took] = timed_upload(speech());
    ASSERT_TRUE(next.ok()) << next.error().to_string();
    EXPECT_FALSE(next->raw.empty());
    // Generous: the next answer waits at most for the piece being decoded when the client
    // left, the recogniser's reload after all it heard, and its own short sentence.
    EXPECT_LT(next_took, whole_took / 2)
        << "next upload "
        << std::chrono::duration_cast<std::chrono::milliseconds>(next_took).count()
        << " ms, the whole recording "
        << std::chrono::duration_cast<std::chrono::milliseconds>(whole_took).count() << " ms";
    for (int i = 0; i < 1000 && !has_request_line(log.lines("talvane_server"), c.logged); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(has_request_line(log.lines("talvane_server"), c.logged))
        << ::testing::PrintToString(log.lines("talvane_server"));
  }
}

}  // namespace
}  // namespace talvane::server
