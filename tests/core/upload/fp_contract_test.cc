// The resampler's samples are those of plain single-precision arithmetic, one rounding per
// step, on every compiler and machine. A compiler allowed to fuse the interpolation's multiply
// and add (g++ on x86-64-v3, most aarch64 builds) rounds three of these ten samples
// differently; the core is built without floating-point contraction so that it never does.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

#include "core/upload/resample.h"

namespace talvane {
namespace {

TEST(ResampleExactness, EveryStepIsRoundedOnItsOwn) {
  const std::vector<float> input = {
      0x1.28db02p-1,  0x1.c6186p-1,   0x1.8dc454p-1,  0x1.34b9a2p-2, -0x1.434826p-2,
      -0x1.919f3ep-1, -0x1.c4b6d2p-1, -0x1.22e34p-1,  0x1.efda8ap-7, 0x1.2ebd4ap-1,
      0x1.c7591p-1,   0x1.89cc9cp-1,  0x1.2614ep-2,   -0x1.51bf5p-2, -0x1.955d22p-1,
      -0x1.c33482p-1, -0x1.1cd674p-1, 0x1.efc89ap-6,  0x1.3489aep-1, 0x1.c878ccp-1,
      0x1.85b85ep-1,  0x1.175aaep-2,  -0x1.601e0ap-2, -0x1.98fdap-1, -0x1.c19186p-1,
      -0x1.16b516p-1, 0x1.73c0eap-5,  0x1.3a3fbcp-1,  0x1.c9777ap-1, 0x1.8187e8p-1,
  };
  // Samples 2, 7 and 8 are the ones a fused multiply-add changes.
  const std::vector<float> expected = {
      0x1.28db02p-1,  0x1.508ee2p-3, -0x1.7cca9p-1, 0x1.947a7cp-1, -0x1.0b8b5cp-2,
      -0x1.f6ef7ap-2, 0x1.b238a4p-1, -0x1.31772p-1, -0x1.5ee83p-4, 0x1.8187e8p-1,
  };
  const std::vector<float> output = resample_to_16k(input, 48000);
  ASSERT_EQ(output.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(output[i]), std::bit_cast<std::uint32_t>(expected[i]))
        << "sample " << i << ": " << output[i] << " instead of " << expected[i];
  }
}

}  // namespace
}  // namespace talvane
