#include "core/upload/resample.h"

#include <cmath>

namespace talvane {

std::vector<float> resample_to_16k(std::span<const float> input, std::uint32_t rate) {
  const std::uint64_t n = input.size();
  const std::uint64_t r = rate == 0 ? 1 : rate;
  std::uint64_t m = n * kUploadRate / r;
  if (m == 0)
    m = 1;
  const std::uint64_t d = m > 1 ? m - 1 : 1;
  const std::size_t last = input.size() - 1;

  const auto span_f = static_cast<float>(last);
  const auto d_f = static_cast<float>(d);
  std::vector<float> output(static_cast<std::size_t>(m));
  for (std::size_t i = 0; i < output.size(); ++i) {
    // Plain single-precision steps, each rounded on its own: the core is built without
    // floating-point contraction, so every machine computes the same positions.
    const float scaled = span_f * static_cast<float>(i);
    const float p = scaled / d_f;
    std::size_t k = static_cast<std::size_t>(std::floor(p));
    if (k > last)
      k = last;
    const float a = input[k];
    const float b = k + 1 <= last ? input[k + 1] : input[last];
    const float fraction = p - static_cast<float>(k);
    const float step = b - a;
    const float offset = fraction * step;
    output[i] = a + offset;
  }
  return output;
}

}  // namespace talvane
