// The server under pressure from other clients on the same machine: what it writes to its log
// during a flood, how it keeps room for a client that asks promptly through floods of idle and of
// short connections, how it answers an upload whatever its client does after the body, how it
// ends a stream that falls behind real time so that uploads queued behind it are served, and its
// memory while the longest recordings are heard.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "api_fixture.h"
#include "fakes/log_capture.h"
#include "raw_connection.h"
#include "resident_memory.h"
#include "server/descriptors.h"
#include "upload_requests.h"

namespace talvane::server {
namespace {

using talvane::testing::flite_wav;
using talvane::testing::wav_samples;

// The connections that the tally lines of `lines` count, summed.
std::size_t tallied(const std::vector<std::string>& lines) {
  static const std::regex kTally(R"((\d+) connections? ended without a request)");
  std::size_t total = 0;
  for (const std::string& line : lines) {
    std::smatch match;
    if (std::regex_search(line, match, kTally))
      total += std::stoul(match[1]);
  }
  return total;
}

// Every test sentence once: some twenty seconds of speech.
const std::vector<std::int16_t>& sentences() {
  static const auto* all = [] {
    auto* samples = new std::vector<std::int16_t>;
    for (std::string_view sentence : talvane::testing::test_sentences()) {
      const auto each = wav_samples(flite_wav(sentence));
      samples->insert(samples->end(), each.begin(), each.end());
    }
    return samples;
  }();
  return *all;
}

// The sentences repeated up to `seconds` of audio.
std::vector<std::int16_t> speech_of(double seconds) {
  const auto wanted = static_cast<std::size_t>(seconds * 16000);
  std::vector<std::int16_t> samples;
  while (samples.size() < wanted)
    samples.insert(samples.end(), sentences().begin(),
                   sentences().begin() +
                       static_cast<long>(std::min(sentences().size(), wanted - samples.size())));
  return samples;
}

TEST_F(ServerApiTest, AFloodOfEmptyConnectionsIsSummarisedNotLoggedALineEach) {
  talvane::testing::LogCapture log;
  constexpr std::size_t kFlood = 2000;
  for (std::size_t i = 0; i < kFlood; ++i)
    ASSERT_TRUE(RawConnection(server_->port()).connected());
  // And one request, which has its own line.
  ASSERT_TRUE(health(*client_, server_->url()).ok());
  for (int i = 0; i < 300 && tallied(log.lines("talvane_server")) < kFlood; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto lines = log.lines("talvane_server");
  EXPECT_EQ(tallied(lines), kFlood) << ::testing::PrintToString(lines);
  // A summary a second at most, whatever the machine's speed: a handful of lines.
  EXPECT_LT(lines.size(), 12u) << ::testing::PrintToString(lines);
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return std::regex_search(line, std::regex("closed without a request"));
  })) << ::testing::PrintToString(lines);
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return std::regex_match(
        line,
        std::regex(R"(talvane_server info GET /health 200 from 127\.0\.0\.1, 0 bytes in \d+ ms)"));
  })) << ::testing::PrintToString(lines);
}

TEST_F(ServerApiTest, AFullTableClosesTheOldestIdleConnectionsForAPromptClient) {
  ASSERT_GT(raise_open_files_limit(), 2 * 1100 + 256) << "the test needs descriptors to flood";
  ServerSettings settings;
  settings.port = 0;
  settings.read_timeout = std::chrono::seconds(60);  // idle connections stay until closed
  start(settings);
  // From 127.0.0.2 to 127.0.0.7, each address under its own cap, more than the table holds.
  constexpr std::size_t kFlood = 1100;
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (std::size_t i = 0; i < kFlood; ++i) {
    idle.push_back(std::make_unique<RawConnection>(server_->port(), 0x7f000002 + i % 6));
    ASSERT_TRUE(idle.back()->connected()) << i;
  }
  // The helper's health check as the utility makes it, with a short limit of its own.
  httplib::Client prompt("127.0.0.1", server_->port());
  prompt.set_connection_timeout(std::chrono::seconds(2));
  prompt.set_read_timeout(std::chrono::seconds(2));
  for (int i = 0; i < 13; ++i) {
    const auto answer = prompt.Get("/health");
    ASSERT_TRUE(answer) << "health check " << i;
    EXPECT_EQ(answer->status, 200);
  }
  const auto uploaded = upload(speech());
  ASSERT_TRUE(uploaded.ok()) << uploaded.error().to_string();
  EXPECT_FALSE(uploaded->raw.empty());
  // Room was made from the oldest; the newest idle ones are still held.
  const std::size_t made_room = kFlood - kMaxConnections;
  for (std::size_t i = 0; i < made_room; ++i)
    EXPECT_TRUE(idle[i]->closed_by_peer()) << "idle connection " << i;
  EXPECT_TRUE(idle.back()->open_and_silent());
  EXPECT_TRUE(idle[kFlood - kMaxConnections / 2]->open_and_silent());
}

TEST_F(ServerApiTest, TheHealthCheckIsAnsweredThroughFloodsOfShortConnections) {
  ASSERT_GT(raise_open_files_limit(), 2 * 2000 + 256) << "the test needs descriptors to flood";
  ServerSettings settings;
  settings.port = 0;
  settings.read_timeout = std::chrono::seconds(60);  // connections held stay until closed
  start(settings);
  // Each flood's connections come from addresses of its own, kFlooders at once, until the
  // health checks are done; at most kMostEach connections each, for at most kLongest.
  constexpr int kFlooders = 6;
  constexpr std::size_t kMostEach = 20000;
  constexpr auto kLongest = std::chrono::seconds(30);
  constexpr std::uint32_t kCapped = 0x7f000020;  // holds every connection one address may
  const struct {
    const char* what;
    std::uint32_t from;  // the first flooder's address; the others follow it
    std::size_t held;    // by each flooder, the newest; the others are closed
    std::function<void(RawConnection&)> each;
  } floods[] = {
      {"connect and close", 0x7f000010, 0, [](RawConnection&) {}},
      {"connect and reset", 0x7f000030, 0, [](RawConnection& c) { c.abort(); }},
      {"refused, over one address's cap", kCapped, 0, [](RawConnection&) {}},
      // Answered, and held open by a client that reads nothing more: more than the table holds.
      {"a request each, held open after its answer", 0x7f000040, 300,
       [](RawConnection& c) { c.send("GET /health HTTP/1.1\r\n\r\n"); }},
  };
  std::vector<std::unique_ptr<RawConnection>> capped;
  for (std::size_t i = 0; i < kMaxConnectionsPerAddress; ++i) {
    capped.push_back(std::make_unique<RawConnection>(server_->port(), kCapped));
    ASSERT_TRUE(capped.back()->connected()) << i;
  }
  for (const auto& flood : floods) {
    SCOPED_TRACE(flood.what);
    std::atomic<bool> done = false;
    std::atomic<std::size_t> made = 0;
    std::vector<std::thread> flooders;
    for (int f = 0; f < kFlooders; ++f)
      flooders.emplace_back([&, f] {
        const auto until = std::chrono::steady_clock::now() + kLongest;
        const std::uint32_t from = flood.from == kCapped ? kCapped : flood.from + f;
        std::deque<std::unique_ptr<RawConnection>> held;
        for (std::size_t i = 0; i < kMostEach && !done && std::chrono::steady_clock::now() < until;
             ++i) {
          auto connection = std::make_unique<RawConnection>(server_->port(), from);
          if (!connection->connected())
            continue;
          flood.each(*connection);
          ++made;
          held.push_back(std::move(connection));
          if (held.size() > flood.held)
            held.pop_front();
        }
      });
    for (int i = 0; i < 3000 && made < 1000; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The helper's health check as the utility makes it, with a short limit of its own.
    httplib::Client prompt("127.0.0.1", server_->port());
    prompt.set_connection_timeout(std::chrono::seconds(2));
    prompt.set_read_timeout(std::chrono::seconds(2));
    int answered = 0;
    std::chrono::steady_clock::duration slowest{};
    for (int i = 0; i < 10; ++i) {
      const auto asked = std::chrono::steady_clock::now();
      const auto answer = prompt.Get("/health");
      slowest = std::max(slowest, std::chrono::steady_clock::now() - asked);
      answered += answer && answer->status == 200 ? 1 : 0;
    }
    const std::size_t during = made;
    done = true;
    for (auto& thread : flooders)
      thread.join();
    EXPECT_EQ(answered, 10) << during << " flood connections made meanwhile";
    std::printf("%s: %zu connections during ten health checks, the slowest %lld ms\n", flood.what,
                during,
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count()));
  }
}

TEST_F(ServerApiTest, AnUploadWhoseBodyIsWholeIsAnsweredWhateverFollows) {
  const std::string wav = wav_of(sentences());
  const struct {
    const char* what;
    std::function<void(RawConnection&)> after_body;  // while the words are being found
  } cases[] = {
      {"a stray line end",
       [](RawConnection& c) {
         std::this_thread::sleep_for(std::chrono::milliseconds(300));
         c.send("\r\n");
       }},
      {"a pipelined health check",
       [](RawConnection& c) {
         std::this_thread::sleep_for(std::chrono::milliseconds(300));
         c.send("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
       }},
      {"a half-close by a client that still reads", [](RawConnection& c) { c.half_close(); }},
      {"a stray byte, then a half-close",
       [](RawConnection& c) {
         c.send("x");
         std::this_thread::sleep_for(std::chrono::milliseconds(300));
         c.half_close();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawConnection connection(server_->port());
    ASSERT_TRUE(connection.connected());
    ASSERT_TRUE(connection.send(one_shot_request(wav, kToken)));
    c.after_body(connection);
    const RawAnswer answer = parse_final_answer(connection.receive_all());
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_FALSE(words_of(answer).empty()) << answer.body;
  }
}

using Clock = std::chrono::steady_clock;
// When the piece of 0.1 s of audio that is the given one is sent, from the stream's start.
using Schedule = std::function<Clock::duration(std::size_t piece)>;

Schedule at_pace(double share_of_real_time) {
  return [share_of_real_time](std::size_t piece) {
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(0.1 * static_cast<double>(piece) / share_of_real_time));
  };
}

// Streams `audio` on the schedule, unless the server answers first; then what it answered.
RawAnswer paced_stream(int port, const std::vector<std::int16_t>& audio, const Schedule& when) {
  RawConnection connection(port);
  if (!connection.connected())
    return {};
  open_stream(connection, kToken);
  constexpr std::size_t kPiece = 1600;
  const auto start = Clock::now();
  bool answered_early = false;
  for (std::size_t at = 0; at < audio.size() && !answered_early; at += kPiece) {
    // Against a schedule, not a sleep a piece, so that a busy machine does not make it late.
    std::this_thread::sleep_until(start + when(at / kPiece));
    answered_early = connection.readable();
    if (!answered_early)
      connection.send_chunk(pcm_bytes(std::vector<std::int16_t>(
          audio.begin() + static_cast<long>(at),
          audio.begin() + static_cast<long>(std::min(audio.size(), at + kPiece)))));
  }
  if (!answered_early)
    close_stream(connection, false, "local");
  return parse_answer(connection.receive_all());
}

TEST_F(ServerApiTest, AStreamThatFallsBehindRealTimeEndsWith408) {
  ServerSettings settings;
  settings.port = 0;
  settings.stream_lag = std::chrono::seconds(2);
  start(settings);
  const auto audio = speech_of(6);
  const std::string lagging = R"({"error":"the stream fell more than 2 s behind real time"})";
  const struct {
    const char* what;
    Schedule when;
    int status;
    std::string body;
  } cases[] = {
      {"a fifth of real time", at_pace(0.2), 408, lagging},
      {"three fifths of real time", at_pace(0.6), 408, lagging},
      {"real time", at_pace(1), 200, ""},
      // A network that holds the audio back for a second, then delivers it at once.
      {"real time with a second's hold-up",
       [](std::size_t piece) { return at_pace(1)(piece < 20 || piece >= 30 ? piece : 30); }, 200,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const RawAnswer answer = paced_stream(server_->port(), audio, c.when);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    if (c.status == 200)
      EXPECT_FALSE(words_of(answer).empty()) << answer.body;
    else
      EXPECT_EQ(answer.body, c.body);
  }
}

TEST_F(ServerApiTest, TricklingStreamsOnEveryRecogniserDoNotKeepAQueuedUploadWaiting) {
  ServerSettings settings;
  settings.port = 0;
  settings.stream_lag = std::chrono::seconds(1);
  // The longest the trickles below could take otherwise.
  settings.request_timeout = std::chrono::seconds(60);
  start(settings);
  ASSERT_EQ(recognizers_->size(), 2u);
  // At three fifths of real time, the audio would take longer than the server's limit.
  const auto audio = speech_of(40);
  const auto start = Clock::now();
  struct Ended {
    RawAnswer answer;
    Clock::time_point when;
  };
  Ended streams[2];
  std::vector<std::thread> tricklers;
  for (auto& ended : streams)
    tricklers.emplace_back([&] {
      ended.answer = paced_stream(server_->port(), audio, at_pace(0.6));
      ended.when = Clock::now();
    });
  // The streams have taken both recognisers; the next upload waits for one.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const auto uploaded = upload(speech());
  const auto answered = Clock::now();
  for (auto& thread : tricklers)
    thread.join();
  ASSERT_TRUE(uploaded.ok()) << uploaded.error().to_string();
  EXPECT_FALSE(uploaded->raw.empty());
  for (const auto& ended : streams)
    EXPECT_EQ(ended.answer.status, 408) << ended.answer.body;
  EXPECT_LT(std::min(streams[0].when, streams[1].when), answered)
      << "the upload waited for a stream's recogniser";
  // Well before the server's own limit, which the trickles would otherwise have reached.
  EXPECT_LT(answered - start, settings.request_timeout / 3)
      << std::chrono::duration_cast<std::chrono::milliseconds>(answered - start).count() << " ms";
}

TEST_F(ServerApiTest, TwoLongestRecordingsAtOnceStayWithinTheMemoryBound) {
  if (kFreedMemoryStaysResident)
    GTEST_SKIP() << "a sanitizer's allocator keeps what the bound lets go";
  ServerSettings settings;
  settings.port = 0;
  start(settings);
  // Just under the longest recording accepted.
  const std::string wav =
      wav_of(speech_of(static_cast<double>(settings.upload.max_audio_seconds) - 1));
  const std::size_t baseline = resident_bytes();
  std::atomic<bool> done = false;
  std::atomic<std::size_t> peak = baseline;
  std::thread watcher([&] {
    while (!done) {
      peak = std::max(peak.load(), resident_bytes());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  RawAnswer answers[2];
  {
    std::vector<std::thread> both;
    for (auto& answer : answers)
      both.emplace_back([&] {
        RawConnection connection(server_->port());
        connection.wait_up_to(300);
        connection.send(one_shot_request(wav, kToken));
        answer = parse_answer(connection.receive_all());
      });
    for (auto& thread : both)
      thread.join();
  }
  done = true;
  watcher.join();
  for (const auto& answer : answers) {
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_FALSE(words_of(answer).empty());
  }
  const std::size_t grown = peak - baseline;
  std::printf("two recordings of %zu s: %zu MB above the %zu MB before; bound %zu MB\n",
              settings.upload.max_audio_seconds - 1, grown >> 20, baseline >> 20,
              memory_margin_bytes(settings, recognizers_->size()) >> 20);
  EXPECT_LT(grown, memory_margin_bytes(settings, recognizers_->size()));
}

}  // namespace
}  // namespace talvane::server
