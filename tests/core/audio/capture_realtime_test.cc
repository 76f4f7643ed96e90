// The audio thread's side of the capture: no allocation on it however long the recording, and
// readers, the keeper and the writer at once (the thread sanitizer's case).
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/audio/capture.h"
#include "core/audio/capture_buffer.h"
#include "fakes/fake_audio_host.h"

// A sanitizer's runtime brings its own operator new, which cannot be replaced beside it.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define TALVANE_SANITIZED_NEW 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TALVANE_SANITIZED_NEW 1
#endif

namespace {

// Allocations made by the thread that set `counting`.
thread_local bool counting = false;
thread_local std::size_t allocations = 0;

}  // namespace

#ifndef TALVANE_SANITIZED_NEW
void* operator new(std::size_t size) {
  if (counting)
    ++allocations;
  if (void* memory = std::malloc(size == 0 ? 1 : size))
    return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept {
  std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}
#endif

namespace talvane {
namespace {

using testing::FakeAudioHost;

template <class T>
std::vector<T> ramp_block(std::size_t samples, T scale) {
  std::vector<T> block;
  for (std::size_t i = 0; i < samples; ++i)
    block.push_back(static_cast<T>(static_cast<T>(i % 1000) * scale));
  return block;
}

// Two seconds of 48 kHz stereo in 10 ms blocks, in each format the capture takes, crossing
// several blocks of the buffer: the callback never allocates (a growing list would, and would
// copy the whole recording when it does).
TEST(CaptureCallback, NeverAllocates) {
#ifdef TALVANE_SANITIZED_NEW
  GTEST_SKIP() << "allocations are only counted without a sanitizer";
#endif
  constexpr std::size_t kFrames = 480;
  constexpr std::size_t kBlocks = 200;
  static_assert(kBlocks * kFrames > 4 * CaptureBuffer::kBlockSamples);
  const auto f32 = ramp_block<float>(2 * kFrames, 0.001f);
  const auto i16 = ramp_block<std::int16_t>(2 * kFrames, 30);
  const auto i32 = ramp_block<std::int32_t>(2 * kFrames, 1 << 20);
  for (const SampleFormat format : {SampleFormat::F32, SampleFormat::I16, SampleFormat::I32}) {
    SCOPED_TRACE(std::string(sample_format_name(format)));
    FakeAudioHost host;
    host.add_device({"mic", "Mic", StreamConfig{48000, 2, format}, std::nullopt});
    host.set_default_input("mic");
    Capture capture(host);
    ASSERT_TRUE(capture.start("").ok());
    for (std::size_t i = 0; i < kBlocks; ++i) {
      counting = true;
      allocations = 0;
      const bool delivered = format == SampleFormat::F32   ? host.push_input(f32)
                             : format == SampleFormat::I16 ? host.push_input(i16)
                                                           : host.push_input(i32);
      counting = false;
      ASSERT_TRUE(delivered);
      ASSERT_EQ(allocations, 0u) << "block " << i;
    }
    EXPECT_EQ(capture.stop().samples.size(), kBlocks * kFrames);
  }
}

// The audio thread appends while the worker reads what was captured so far and the keeper links
// blocks: every read is the next stretch of the recording, in order.
TEST(CaptureCallback, ReadsSoFarFollowTheRecordingWhileItRuns) {
  constexpr std::size_t kFrames = 160;
  constexpr std::size_t kBlocks = 400;  // four seconds of 16 kHz mono, in five buffer blocks
  FakeAudioHost host;
  host.add_device({"mic", "Mic", StreamConfig{16000, 1, SampleFormat::F32}, std::nullopt});
  host.set_default_input("mic");
  Capture capture(host);
  ASSERT_TRUE(capture.start("").ok());
  std::atomic<bool> done{false};
  std::thread audio([&] {
    std::vector<float> block(kFrames);
    for (std::size_t i = 0; i < kBlocks; ++i) {
      for (std::size_t j = 0; j < kFrames; ++j)
        block[j] = static_cast<float>(i * kFrames + j);
      host.push_input(block);
    }
    done = true;
  });
  const auto read_so_far = capture.live();
  std::vector<float> so_far;
  bool in_order = true;
  for (bool last = false; !last;) {
    last = done.load();
    const std::size_t from = so_far.size();
    read_so_far(from, so_far);
    for (std::size_t i = from; i < so_far.size(); ++i)
      in_order = in_order && so_far[i] == static_cast<float>(i);
  }
  audio.join();
  EXPECT_TRUE(in_order);
  EXPECT_EQ(so_far.size(), kBlocks * kFrames);
  EXPECT_EQ(capture.stop().samples, so_far);
}

// However long the recording: a keeper that tops up whenever the writer moved on keeps the
// writer supplied, while a reader walks the chain at the same time.
TEST(CaptureBufferBlocks, AKeeperKeepsALongRecordingWholeWhileItIsRead) {
  constexpr std::size_t kFrames = 441;
  constexpr std::size_t kTotal = 40 * CaptureBuffer::kBlockSamples;
  CaptureBuffer buffer(2);
  std::atomic<std::uint32_t> wakes{0};
  std::atomic<std::uint32_t> topped{0};
  std::atomic<bool> stop{false};
  std::thread keeper([&] {
    for (std::uint32_t seen = 0;;) {
      wakes.wait(seen);
      seen = wakes.load();
      buffer.top_up();
      topped = seen;
      topped.notify_all();
      if (stop)
        return;
    }
  });
  std::thread writer([&] {
    std::vector<float> block(kFrames);
    for (std::size_t written = 0; written < kTotal; written += kFrames) {
      for (std::size_t j = 0; j < kFrames; ++j)
        block[j] = static_cast<float>(written + j);
      if (buffer.append(block, 1)) {
        // As a device would, give the keeper time before the spare blocks run out.
        const std::uint32_t wake = ++wakes;
        wakes.notify_one();
        for (std::uint32_t now = topped.load(); now < wake; now = topped.load())
          topped.wait(now);
      }
    }
  });
  constexpr std::size_t kWritten = (kTotal + kFrames - 1) / kFrames * kFrames;
  std::vector<float> read;
  while (read.size() < kWritten && buffer.lost() == 0)
    buffer.read(read.size(), read);
  writer.join();
  stop = true;
  ++wakes;
  wakes.notify_one();
  keeper.join();
  EXPECT_EQ(buffer.lost(), 0u);
  EXPECT_EQ(read.size(), kWritten);
  bool in_order = true;
  for (std::size_t i = 0; i < read.size(); ++i)
    in_order = in_order && read[i] == static_cast<float>(i);
  EXPECT_TRUE(in_order);
}

}  // namespace
}  // namespace talvane
