// The mono samples of one recording, in a chain of fixed-size blocks: the audio thread appends
// without allocating, locking or copying what it already wrote, another thread keeps empty
// blocks linked ahead of it, and any thread can read what has been published so far.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace talvane {

class CaptureBuffer {
 public:
  // 64 KiB of samples: a third of a second at 48 kHz.
  static constexpr std::size_t kBlockSamples = 16384;

  // Links the first block and `spare_blocks` empty ones after it.
  explicit CaptureBuffer(std::size_t spare_blocks);
  ~CaptureBuffer();
  CaptureBuffer(const CaptureBuffer&) = delete;
  CaptureBuffer& operator=(const CaptureBuffer&) = delete;

  // The audio thread, one writer at a time. Mixes a block of interleaved samples to mono (the
  // plain average of the channels; 0 or 1 channel: the block unchanged) and appends it;
  // integer samples are scaled to -1..1 first (by 2^15 or 2^31). Never allocates or blocks.
  // Samples that find no empty block are dropped and counted in lost(). True when the writer
  // moved on to a new block, so the keeper should top up.
  bool append(std::span<const float> block, std::uint16_t channels);
  bool append(std::span<const std::int16_t> block, std::uint16_t channels);
  bool append(std::span<const std::int32_t> block, std::uint16_t channels);

  // The keeper, one thread that is not the writer: links empty blocks until `spare_blocks` are
  // ahead of the writer's.
  void top_up();

  // Any thread. The samples published so far: appended samples become visible together, at
  // the end of each append.
  std::size_t size() const;
  // Any thread. Appends to `out` the published samples from index `from` on, in order, and
  // returns how many it appended.
  std::size_t read(std::size_t from, std::vector<float>& out) const;
  // Any thread. Samples dropped for want of an empty block.
  std::size_t lost() const;

 private:
  struct Block;

  template <class Sample, class ToFloat>
  bool append_mixed(std::span<const Sample> block, std::uint16_t channels, ToFloat to_float);
  // The writer: the next block once the current one is full; false when none is linked yet.
  bool move_on();

  const std::size_t spare_blocks_;
  Block* const head_;
  // The writer's own.
  Block* writing_;
  std::size_t written_in_block_ = 0;
  std::size_t written_ = 0;
  // The keeper's own.
  Block* tail_;
  std::size_t blocks_linked_ = 1;
  // Shared: the writer publishes, everyone reads.
  std::atomic<std::size_t> published_{0};
  std::atomic<std::size_t> blocks_entered_{1};
  std::atomic<std::size_t> lost_{0};
};

}  // namespace talvane
