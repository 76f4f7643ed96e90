// Upload preparation for a minute of 48 kHz speech: resampling, 16-bit conversion and the
// WAV file. Prints nanoseconds per input sample, the real-time factor, and the cost
// relative to merely copying the input, measured in the same run.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "core/upload/resample.h"
#include "core/upload/wav.h"

namespace {

constexpr double kSeconds = 60.0;
constexpr std::uint32_t kRate = 48000;

const std::vector<float>& recording() {
  static const std::vector<float> samples = [] {
    std::vector<float> s(static_cast<std::size_t>(kSeconds * kRate));
    for (std::size_t i = 0; i < s.size(); ++i) {
      s[i] =
          0.6f * std::sin(static_cast<float>(i) * 0.031f) + 0.1f * std::sin(static_cast<float>(i));
    }
    return s;
  }();
  return samples;
}

void add_counters(benchmark::State& state) {
  state.counters["x_realtime"] =
      benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_CopyInput(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<float> copy(recording());
    benchmark::DoNotOptimize(copy.data());
  }
  add_counters(state);
}
BENCHMARK(BM_CopyInput)->Unit(benchmark::kMillisecond);

void BM_Resample(benchmark::State& state) {
  for (auto _ : state) {
    auto resampled = talvane::resample_to_16k(recording(), kRate);
    benchmark::DoNotOptimize(resampled.data());
  }
  add_counters(state);
}
BENCHMARK(BM_Resample)->Unit(benchmark::kMillisecond);

void BM_PrepareUpload(benchmark::State& state) {
  for (auto _ : state) {
    auto resampled = talvane::resample_to_16k(recording(), kRate);
    auto wav = talvane::encode_wav_16k(resampled);
    benchmark::DoNotOptimize(wav.data());
  }
  add_counters(state);
}
BENCHMARK(BM_PrepareUpload)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's time per iteration for the summary.
class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration) {
        seconds[run.run_name.function_name] = run.GetAdjustedRealTime() * 1e-3;  // ms
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  recording();  // made before the first timing, not inside it
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  const auto& t = collector.seconds;
  if (t.count("BM_CopyInput") && t.count("BM_PrepareUpload")) {
    const double prepare = t.at("BM_PrepareUpload");
    std::printf(
        "upload preparation, 60 s at 48 kHz: %.2f ns per input sample, %.0fx real time, "
        "%.1fx the time of copying the input\n",
        prepare * 1e9 / static_cast<double>(recording().size()), kSeconds / prepare,
        prepare / t.at("BM_CopyInput"));
  }
  benchmark::Shutdown();
  return 0;
}
