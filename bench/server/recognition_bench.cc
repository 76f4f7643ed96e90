// Recognition of a few sentences spoken by `flite -voice kal16`: prints the word error rate, the
// real-time factor (recognition time over audio time, one recogniser on one core) and what the
// whole upload through the helper's client and the server costs against recognition alone,
// both measured in the same run.
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/log/log.h"
#include "core/net/client.h"
#include "server/http_server.h"
#include "server/recognizer.h"
#include "server/token.h"
#include "server/wav_reader.h"
#include "support/speech.h"

namespace {

using namespace talvane;
using namespace talvane::server;

struct Utterance {
  std::string_view sentence;
  std::string wav;
  std::vector<std::int16_t> samples;
};

// Made before the first timing, not inside it.
std::vector<Utterance>* utterances = nullptr;
RecognizerPool* recognizers = nullptr;
double audio_seconds = 0;

double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void BM_RecognizeSet(benchmark::State& state) {
  talvane::testing::WordErrors errors;
  double cpu = 0;
  for (auto _ : state) {
    errors = {};
    for (const Utterance& utterance : *utterances) {
      const double start = thread_cpu_seconds();
      auto recognition = recognizers->recognize(utterance.samples);
      cpu += thread_cpu_seconds() - start;
      if (!recognition) {
        state.SkipWithError(recognition.error().to_string().c_str());
        return;
      }
      errors.add(utterance.sentence, recognition->words);
    }
  }
  state.counters["word_error_rate"] = errors.rate();
  state.counters["rtf_cpu"] = cpu / (static_cast<double>(state.iterations()) * audio_seconds);
}
BENCHMARK(BM_RecognizeSet)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UploadSet(benchmark::State& state) {
  const std::string token = random_token().value();
  ServerSettings settings;
  settings.port = 0;
  auto server = TalvaneServer::start(settings, TokenCheck(token), *recognizers);
  auto client = build_shared_client("");
  if (!server || !client) {
    state.SkipWithError("no server or no client");
    return;
  }
  talvane::testing::WordErrors errors;
  for (auto _ : state) {
    errors = {};
    for (const Utterance& utterance : *utterances) {
      auto answer = talvane::talvane(
          **client, (*server)->url(), token,
          {reinterpret_cast<const std::uint8_t*>(utterance.wav.data()), utterance.wav.size()}, true,
          "local");
      if (!answer) {
        state.SkipWithError(answer.error().to_string().c_str());
        return;
      }
      errors.add(utterance.sentence, answer->text);
    }
  }
  state.counters["word_error_rate"] = errors.rate();
}
BENCHMARK(BM_UploadSet)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps each benchmark's time per iteration, and the counters, for the summary.
class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        const std::string name = run.run_name.function_name;
        seconds[name] = run.GetAdjustedRealTime() * 1e-3;  // ms
        for (const auto& [counter, value] : run.counters)
          counters[name + "." + counter] = value.value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds;
  std::map<std::string, double> counters;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // One line per upload would drown the results.
  logger(kLogServer)->set_level(spdlog::level::warn);
  auto pool = RecognizerPool::load(model_paths_in(default_model_dir()), 1);
  if (!pool) {
    std::fprintf(stderr, "recognition_bench: %s\n", pool.error().to_string().c_str());
    return 1;
  }
  recognizers = pool->get();
  std::vector<Utterance> made;
  for (std::string_view sentence : talvane::testing::test_sentences()) {
    Utterance utterance{sentence, talvane::testing::flite_wav(sentence), {}};
    utterance.samples = talvane::testing::wav_samples(utterance.wav);
    audio_seconds += static_cast<double>(utterance.samples.size()) / kSampleRate;
    made.push_back(std::move(utterance));
  }
  utterances = &made;

  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  const auto& t = collector.seconds;
  const auto& c = collector.counters;
  if (t.count("BM_RecognizeSet")) {
    std::printf(
        "recognition, %zu sentences of flite kal16 (%.1f s of audio): word error rate %.1f %%, "
        "real-time factor %.3f on one core (%.3f by the clock)\n",
        made.size(), audio_seconds, 100 * c.at("BM_RecognizeSet.word_error_rate"),
        c.at("BM_RecognizeSet.rtf_cpu"), t.at("BM_RecognizeSet") / audio_seconds);
  }
  if (t.count("BM_RecognizeSet") && t.count("BM_UploadSet")) {
    std::printf(
        "upload through the helper's client and the server: %.2fx the time of recognition "
        "alone, word error rate after the local clean-up %.1f %%\n",
        t.at("BM_UploadSet") / t.at("BM_RecognizeSet"), 100 * c.at("BM_UploadSet.word_error_rate"));
  }
  benchmark::Shutdown();
  return 0;
}
