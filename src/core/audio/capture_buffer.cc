/*
 * Stores one recording as a linked chain of blocks shared by a writer, a keeper and readers.
 * Appending mixes input to mono in the current block, steps into blocks linked beforehand, and
 * publishes the new sample count last. Topping up compares blocks linked with blocks entered to
 * extend the tail, while reading walks from the head up to the published count. Blocks stay linked
 * until destruction, so readers need no lock.
 */
#include "core/audio/capture_buffer.h"

#include <algorithm>

namespace talvane {

// The samples start uninitialised; only those below the published count may be read.
struct CaptureBuffer::Block {
  std::atomic<Block*> next{nullptr};
  float samples[kBlockSamples];
};

CaptureBuffer::CaptureBuffer(std::size_t spare_blocks)
    : spare_blocks_(spare_blocks), head_(new Block), writing_(head_), tail_(head_) {
  top_up();
}

CaptureBuffer::~CaptureBuffer() {
  const Block* block = head_;
  while (block != nullptr) {
    const Block* next = block->next.load(std::memory_order_relaxed);
    delete block;
    block = next;
  }
}

bool CaptureBuffer::append(std::span<const float> block, std::uint16_t channels) {
  return append_mixed(block, channels, [](float sample) { return sample; });
}

bool CaptureBuffer::append(std::span<const std::int16_t> block, std::uint16_t channels) {
  return append_mixed(block, channels,
                      [](std::int16_t sample) { return static_cast<float>(sample) / 32768.0f; });
}

bool CaptureBuffer::append(std::span<const std::int32_t> block, std::uint16_t channels) {
  return append_mixed(block, channels, [](std::int32_t sample) {
    return static_cast<float>(sample) / 2147483648.0f;
  });
}

template <class Sample, class ToFloat>
bool CaptureBuffer::append_mixed(std::span<const Sample> block, std::uint16_t channels,
                                 ToFloat to_float) {
  const std::size_t step = channels < 2 ? 1 : channels;
  const float divisor = static_cast<float>(channels);
  bool moved = false;
  std::size_t next_in = 0;
  while (next_in < block.size()) {
    // Moving on waits until another sample needs room, so a block filled exactly stays current. If
    // no block is linked, it stays full and the next append tries again.
    if (written_in_block_ == kBlockSamples) {
      if (!move_on()) {
        // A short last group still makes a sample of its own.
        lost_.fetch_add((block.size() - next_in + step - 1) / step, std::memory_order_relaxed);
        break;
      }
      moved = true;
    }
    float* mono = writing_->samples + written_in_block_;
    // Frames are capped by the room left: with 16380 written and 20 stereo samples waiting, 4
    // frames go here and the other 6 into the next block.
    const std::size_t frames =
        std::min(kBlockSamples - written_in_block_, (block.size() - next_in + step - 1) / step);
    if (step == 1) {
      for (std::size_t frame = 0; frame < frames; ++frame)
        mono[frame] = to_float(block[next_in + frame]);
    } else {
      // Written by index, so the compiler can mix many frames at once.
      for (std::size_t frame = 0; frame < frames; ++frame) {
        const std::size_t start = next_in + frame * step;
        const std::size_t end = std::min(block.size(), start + step);
        // Negative zero is the exact identity of float addition, so a sum of negative zeros keeps
        // its sign.
        float sum = -0.0f;
        for (std::size_t i = start; i < end; ++i)
          sum += to_float(block[i]);
        mono[frame] = sum / divisor;
      }
    }
    next_in = std::min(block.size(), next_in + frames * step);
    written_in_block_ += frames;
    written_ += frames;
  }
  // The release store makes the plain sample writes above visible to a reader that acquires this
  // count.
  published_.store(written_, std::memory_order_release);
  return moved;
}

bool CaptureBuffer::move_on() {
  Block* next = writing_->next.load(std::memory_order_acquire);
  if (next == nullptr)
    return false;
  writing_ = next;
  written_in_block_ = 0;
  blocks_entered_.fetch_add(1, std::memory_order_release);
  return true;
}

void CaptureBuffer::top_up() {
  const std::size_t entered = blocks_entered_.load(std::memory_order_acquire);
  // With 4 spares, 5 linked and 2 entered, 3 lie ahead, so one is added. The writer enters only
  // linked blocks, so the subtraction cannot wrap.
  while (blocks_linked_ - entered < spare_blocks_) {
    Block* block = new Block;
    tail_->next.store(block, std::memory_order_release);
    tail_ = block;
    ++blocks_linked_;
  }
}

std::size_t CaptureBuffer::size() const {
  return published_.load(std::memory_order_acquire);
}

std::size_t CaptureBuffer::read(std::size_t from, std::vector<float>& out) const {
  const std::size_t end = size();
  if (from >= end)
    return 0;
  out.reserve(out.size() + (end - from));
  const Block* block = head_;
  std::size_t block_start = 0;
  while (from - block_start >= kBlockSamples) {
    block = block->next.load(std::memory_order_acquire);
    block_start += kBlockSamples;
  }
  for (std::size_t at = from; at < end;) {
    // Stepping only while samples remain matters: when the end falls on a block boundary, the next
    // block may not be linked yet.
    if (at - block_start == kBlockSamples) {
      block = block->next.load(std::memory_order_acquire);
      block_start += kBlockSamples;
    }
    const std::size_t offset = at - block_start;
    const std::size_t count = std::min(kBlockSamples - offset, end - at);
    out.insert(out.end(), block->samples + offset, block->samples + offset + count);
    at += count;
  }
  return end - from;
}

std::size_t CaptureBuffer::lost() const {
  return lost_.load(std::memory_order_relaxed);
}

}  // namespace talvane
