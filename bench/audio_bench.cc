// The microphone callback's work for one 10 ms block of 48 kHz stereo: mixing float input to
// mono, and float or 16-bit input through the capture as a device would drive it. Prints the
// time per frame of each and its ratio to a plain copy of the block into the buffer.
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <spdlog/sinks/null_sink.h>

#include "core/audio/capture.h"
#include "core/audio/capture_buffer.h"
#include "core/log/log.h"
#include "fakes/fake_audio_host.h"

namespace {

constexpr std::size_t kFrames = 480;  // 10 ms at 48 kHz
constexpr std::uint16_t kChannels = 2;
// The recording is handed over (and the buffer emptied) after each second, as a key is let go.
constexpr std::int64_t kBlocksPerRecording = 100;

template <class T>
std::vector<T> block(T scale) {
  std::vector<T> samples(kFrames * kChannels);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<T>(scale * static_cast<T>(i % 64) / static_cast<T>(64));
  return samples;
}

void add_counters(benchmark::State& state) {
  state.counters["frame"] = benchmark::Counter(
      static_cast<double>(kFrames),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Baseline: appending the block to a growing list under a lock, without mixing.
void BM_CopyBlock(benchmark::State& state) {
  const std::vector<float> input = block<float>(1.0f);
  struct {
    std::mutex mutex;
    std::vector<float> samples;
  } buffer;
  std::int64_t blocks = 0;
  for (auto _ : state) {
    {
      std::lock_guard lock(buffer.mutex);
      buffer.samples.insert(buffer.samples.end(), input.begin(), input.end());
    }
    if (++blocks % kBlocksPerRecording == 0)
      buffer.samples.clear();
    benchmark::ClobberMemory();
  }
  add_counters(state);
}
BENCHMARK(BM_CopyBlock);

// The mixing into the capture's blocks alone, without the keeper (room for one recording is
// linked up front, outside the timing).
void BM_AppendF32(benchmark::State& state) {
  const std::vector<float> input = block<float>(1.0f);
  constexpr std::size_t kRoom =
      kBlocksPerRecording * kFrames / talvane::CaptureBuffer::kBlockSamples + 1;
  auto buffer = std::make_unique<talvane::CaptureBuffer>(kRoom);
  std::int64_t blocks = 0;
  for (auto _ : state) {
    buffer->append(input, kChannels);
    if (++blocks % kBlocksPerRecording == 0) {
      state.PauseTiming();
      buffer = std::make_unique<talvane::CaptureBuffer>(kRoom);
      state.ResumeTiming();
    }
    benchmark::ClobberMemory();
  }
  add_counters(state);
}
BENCHMARK(BM_AppendF32);

// A block through the capture's data callback, as the device delivers it (the in-memory host
// adds a lock and a call of its own).
template <class T>
void run_capture(benchmark::State& state, talvane::SampleFormat format, T scale) {
  talvane::testing::FakeAudioHost host;
  host.add_device({"mic", "Mic", talvane::StreamConfig{48000, kChannels, format}, std::nullopt});
  host.set_default_input("mic");
  talvane::Capture capture(host);
  const std::vector<T> input = block<T>(scale);
  if (!capture.start("").ok()) {
    state.SkipWithError("capture did not start");
    return;
  }
  std::int64_t blocks = 0;
  for (auto _ : state) {
    host.push_input(input);
    if (++blocks % kBlocksPerRecording == 0) {
      auto recording = capture.stop();
      benchmark::DoNotOptimize(recording.samples.data());
      state.PauseTiming();
      (void)capture.start("");
      state.ResumeTiming();
    }
  }
  add_counters(state);
}

void BM_CaptureF32(benchmark::State& state) {
  run_capture<float>(state, talvane::SampleFormat::F32, 1.0f);
}
BENCHMARK(BM_CaptureF32);

void BM_CaptureI16(benchmark::State& state) {
  run_capture<std::int16_t>(state, talvane::SampleFormat::I16, 32767);
}
BENCHMARK(BM_CaptureI16);

// Keeps each benchmark's time per iteration (one block) for the summary.
class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration)
        nanoseconds[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> nanoseconds;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The capture logs each start; keep that out of the output and the timings.
  talvane::install_log_sink(std::make_shared<spdlog::sinks::null_sink_mt>(), spdlog::level::off,
                            "");
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  const auto& t = collector.nanoseconds;
  if (t.count("BM_CopyBlock") != 0) {
    const double copy = t.at("BM_CopyBlock");
    for (const char* name : {"BM_AppendF32", "BM_CaptureF32", "BM_CaptureI16"}) {
      if (t.count(name) == 0)
        continue;
      std::printf("%s, 10 ms stereo block: %.2f ns per frame, %.1fx the time of a plain copy\n",
                  name, t.at(name) / static_cast<double>(kFrames), t.at(name) / copy);
    }
  }
  benchmark::Shutdown();
  return 0;
}
