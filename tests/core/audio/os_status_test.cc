#include "core/audio/os_status.h"

#include <gtest/gtest.h>

namespace talvane {
namespace {

TEST(OsStatus, FourCharacterCodesAreSpelledOutAndOthersAreNumbers) {
  struct Case {
    std::int32_t status;
    const char* expected;
  };
  const Case cases[] = {
      {0x21646576, "AudioUnitRender failed with status 560227702 ('!dev')"},
      {-50, "AudioUnitRender failed with status -50"},
      {-10863, "AudioUnitRender failed with status -10863"},
      // A code with one unprintable byte is a number, not three letters and a gap.
      {0x6E6F7001, "AudioUnitRender failed with status 1852796929"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(os_status_error("AudioUnitRender", c.status).to_string(), c.expected);
}

}  // namespace
}  // namespace talvane
