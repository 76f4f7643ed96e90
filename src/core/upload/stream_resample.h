// Resampling to 16 kHz while a recording is still arriving.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace talvane {

// Linear interpolation at the fixed step rate / 16000, in exact integer positions, so that
// the output does not depend on how the input was split into blocks. Together push and finish
// give as many samples as resample_to_16k for the same input (n × 16000 / rate, at least one
// for any input), and the input itself at 16 kHz. resample_to_16k spreads its positions over
// the whole length, which is not known while the recording runs; the two agree at 16 kHz and
// differ elsewhere by at most the position drift of (rate / 16000) input samples over the
// whole recording.
class StreamResampler {
 public:
  // A rate of 0 counts as 1.
  explicit StreamResampler(std::uint32_t rate);

  // Appends to `out` the 16 kHz samples that the input so far fixes.
  void push(std::span<const float> input, std::vector<float>& out);
  // Appends the rest once the input is complete; nothing more may be pushed.
  void finish(std::vector<float>& out);

 private:
  float at(std::uint64_t index) const;
  // Output sample `i`, given the last input sample for positions past the end.
  float sample(std::uint64_t i) const;

  std::uint64_t rate_;
  // Input samples seen, and output samples given.
  std::uint64_t received_ = 0;
  std::uint64_t emitted_ = 0;
  // The input from index `kept_from_` on: what the next outputs still need.
  std::uint64_t kept_from_ = 0;
  std::vector<float> kept_;
};

}  // namespace talvane
