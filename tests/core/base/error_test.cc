#include "core/base/error.h"

#include <gtest/gtest.h>

namespace talvane {
namespace {

TEST(Error, ChainReadsOutermostFirstJoinedByColons) {
  const Error error =
      Error("Connection refused").context("health").context("talvane request failed");
  EXPECT_EQ(error.to_string(), "talvane request failed: health: Connection refused");
  EXPECT_EQ(error.outermost(), "talvane request failed");
  EXPECT_EQ(fmt::format("mic: {}", error),
            "mic: talvane request failed: health: Connection refused");
}

TEST(Error, FromErrnoUsesTheSystemText) {
  EXPECT_EQ(Error::from_errno(ENOENT).to_string(), "No such file or directory");
}

TEST(Result, ContextOnlyTouchesErrors) {
  Result<int> good = 7;
  Result<int> bad = Error("cause");
  EXPECT_EQ(std::move(good).context("step").value(), 7);
  EXPECT_EQ(std::move(bad).context("step").error().to_string(), "step: cause");

  Status fine;
  EXPECT_TRUE(std::move(fine).context("step").ok());
  Status failed = Error("cause");
  EXPECT_EQ(std::move(failed).context("step").error().to_string(), "step: cause");
}

}  // namespace
}  // namespace talvane
