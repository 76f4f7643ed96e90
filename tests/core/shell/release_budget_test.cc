// The release budget's line and the laps that fill it.
#include "core/shell/release_budget.h"

#include <gtest/gtest.h>

namespace talvane {
namespace {

using std::chrono::microseconds;

TEST(ReleaseBudgetTest, TheLineNamesEveryStepAndWhatNoStepAccountsFor) {
  const struct {
    const char* name;
    // Filled by position: the release time first, then the seven steps in the order the line
    // prints them, the total last.
    ReleaseBudget budget;
    const char* outcome;
    // The remainder comes from the unrounded times: in the first case the steps add up to 72160 of
    // 72730 microseconds, and the 570 left print as 0.6 ms, where subtracting the printed figures
    // would give 0.5.
    const char* line;
  } cases[] = {
      {"pasted",
       {{},
        microseconds(1240),
        microseconds(310),
        microseconds(1900),
        microseconds(760),
        microseconds(450),
        microseconds(2080),
        microseconds(65420),
        microseconds(72730)},
       "paste",
       "release to paste: capture stop 1.2 ms, encode 0.3 ms, upload 1.9 ms, clipboard 0.8 ms, "
       "focus 0.5 ms, key setup 2.1 ms, keys 65.4 ms, other 0.6 ms, total 72.7 ms"},
      // Steps measured apart can add up to a hair more than the total: nothing is left over.
      {"steps past the total",
       {{}, microseconds(2000), {}, microseconds(1000), {}, {}, {}, {}, microseconds(2900)},
       "copy",
       "release to copy: capture stop 2.0 ms, encode 0.0 ms, upload 1.0 ms, clipboard 0.0 ms, "
       "focus 0.0 ms, key setup 0.0 ms, keys 0.0 ms, other 0.0 ms, total 2.9 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe(c.budget, c.outcome), c.line);
  }
}

TEST(ReleaseBudgetTest, LapsChargeOnlyTheirStepAndCloseTheTotalFromTheRelease) {
  ReleaseBudget budget;
  budget.released = StepClock::now();
  // A head start shows that a charge adds to its step: overwriting it would leave only the tiny
  // lap measured here.
  budget.upload = microseconds(500);
  BudgetLaps laps(&budget);
  laps.charge(&ReleaseBudget::upload);
  laps.charge(&ReleaseBudget::keys);
  laps.close_total();
  EXPECT_GE(budget.upload, StepTime(microseconds(500)));
  // Compared with keys, not upload, whose preset 500 microseconds never elapsed and may exceed the
  // total.
  EXPECT_GE(budget.total, budget.keys);
  const StepTime untouched[] = {budget.capture_stop, budget.encode, budget.clipboard, budget.focus,
                                budget.key_setup};
  for (const StepTime step : untouched)
    EXPECT_EQ(step, StepTime{});

  // Without a budget, laps are free to take.
  BudgetLaps none(nullptr);
  // Both calls must get by without a budget to write to.
  none.charge(&ReleaseBudget::keys);
  none.close_total();
}

}  // namespace
}  // namespace talvane
