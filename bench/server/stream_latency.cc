// Release-to-text with the bundled server: speech of about 2, 5, 10 and 20 s, fed to the
// helper's upload at the pace of a microphone, then the time from the end of the audio (the
// key's release) to the answer, streamed and one-shot, in one run. Prints a table and checks
// nothing. By default only the shortest length, once; TALVANE_STREAM_LATENCY_FULL=1 measures
// every length three times and prints the medians.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/log/log.h"
#include "core/net/client.h"
#include "core/upload/stream_upload.h"
#include "core/upload/upload.h"
#include "in_process_server.h"
#include "support/speech.h"

namespace {

using namespace talvane;
using namespace talvane::server;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kRate = 16000;
// The audio system's block: 20 ms.
constexpr std::size_t kBlock = kRate / 50;

// Sentences spoken one after another, `pause` seconds of silence after each, cut at `seconds`.
std::vector<float> speech_of(double seconds, double pause) {
  std::vector<float> samples;
  const auto sentences = talvane::testing::test_sentences();
  for (std::size_t i = 0; static_cast<double>(samples.size()) < seconds * kRate; ++i) {
    const std::string_view sentence = sentences[i % sentences.size()];
    for (std::int16_t s : talvane::testing::wav_samples(talvane::testing::flite_wav(sentence)))
      samples.push_back(static_cast<float>(s) / 32768.0f);
    samples.resize(samples.size() + static_cast<std::size_t>(pause * kRate), 0.0f);
  }
  samples.resize(static_cast<std::size_t>(seconds * kRate));
  return samples;
}

// The capture's buffer, filled at the pace of a microphone by a thread of its own.
class PacedMic {
 public:
  explicit PacedMic(const std::vector<float>& speech) : speech_(speech) {}
  void run() {
    const auto start = Clock::now();
    for (std::size_t at = 0; at < speech_.size(); at += kBlock) {
      std::this_thread::sleep_until(start + std::chrono::microseconds(at * 1000000 / kRate));
      std::lock_guard lock(mutex_);
      const std::size_t end = std::min(at + kBlock, speech_.size());
      recorded_.insert(recorded_.end(), speech_.begin() + static_cast<std::ptrdiff_t>(at),
                       speech_.begin() + static_cast<std::ptrdiff_t>(end));
    }
  }
  LiveSamples live() {
    return [this](std::size_t from, std::vector<float>& out) {
      std::lock_guard lock(mutex_);
      if (from < recorded_.size())
        out.insert(out.end(), recorded_.begin() + static_cast<std::ptrdiff_t>(from),
                   recorded_.end());
    };
  }

 private:
  const std::vector<float>& speech_;
  std::mutex mutex_;
  std::vector<float> recorded_;
};

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Release to answer, in ms; negative when the upload failed, or did not stream.
double one_shot(const Config& config, const std::vector<float>& speech) {
  const auto release = Clock::now();
  const auto answer = transcribe_only(config, speech, kRate);
  return answer.ok() ? ms_since(release) : -1;
}

double streamed(const Config& config, const std::vector<float>& speech,
                std::shared_ptr<const HttpClient> client) {
  PacedMic mic(speech);
  auto stream = start_stream(std::move(client), KNOWN_SERVER, config, mic.live(), kRate);
  mic.run();
  const auto release = Clock::now();
  const auto answer = stream->finish(speech);
  return answer && answer->ok() ? ms_since(release) : -1;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main() {
  const char* full_env = std::getenv("TALVANE_STREAM_LATENCY_FULL");
  const bool full = full_env != nullptr && std::string(full_env) == "1";
  const std::vector<double> lengths =
      full ? std::vector<double>{2, 5, 10, 20} : std::vector<double>{2};
  const int repeats = full ? 3 : 1;

  auto local = start_in_process_server();
  if (!local) {
    std::fprintf(stderr, "stream_latency: %s\n", local.error().to_string().c_str());
    return 1;
  }
  Config config = local->config;
  config.cleanup = true;
  config.cleanup_engine = "local";
  const auto health = check_health(*local->client, config.server_url, {});
  const bool streams = health.ok() && health->stream_path.has_value();

  std::printf("release to text with the bundled server, ms (median of %d)%s\n", repeats,
              streams ? "" : "; the server takes no streams (-: none)");
  // Dictation as people speak it, a breath between sentences, and speech without any pause
  // long enough to end a phrase, the stream's worst case: its last phrase is the whole of it.
  std::printf("%10s %14s %14s %10s\n", "speech s", "streamed", "streamed", "one-shot");
  std::printf("%10s %14s %14s %10s\n", "", "0.6 s pauses", "no pause", "no pause");
  for (double length : lengths) {
    const std::vector<float> paused = speech_of(length, 0.6);
    const std::vector<float> unbroken = speech_of(length, 0);
    std::vector<double> paused_ms, unbroken_ms, one_shot_ms;
    for (int i = 0; i < repeats; ++i) {
      // Without a stream there is nothing to feed at a microphone's pace.
      paused_ms.push_back(streams ? streamed(config, paused, local->client) : -1);
      unbroken_ms.push_back(streams ? streamed(config, unbroken, local->client) : -1);
      one_shot_ms.push_back(one_shot(config, unbroken));
    }
    const auto shown = [](double ms) {
      return ms < 0 ? std::string("-") : std::to_string(static_cast<long>(ms));
    };
    std::printf("%10.1f %14s %14s %10s\n", static_cast<double>(unbroken.size()) / kRate,
                shown(median(paused_ms)).c_str(), shown(median(unbroken_ms)).c_str(),
                shown(median(one_shot_ms)).c_str());
  }
  return 0;
}
