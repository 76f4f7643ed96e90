#include "core/shell/release_budget.h"

#include <algorithm>

#include <fmt/format.h>

namespace talvane {

StepTime elapsed_since(StepClock::time_point since) {
  return StepClock::now() - since;
}

void BudgetLaps::charge(StepTime ReleaseBudget::*step) {
  if (budget_ == nullptr)
    return;
  const auto now = StepClock::now();
  budget_->*step += now - mark_;
  mark_ = now;
}

void BudgetLaps::close_total() {
  if (budget_ != nullptr)
    budget_->total = elapsed_since(budget_->released);
}

std::string describe(const ReleaseBudget& budget, std::string_view outcome) {
  const StepTime steps[] = {budget.capture_stop, budget.encode,    budget.upload, budget.clipboard,
                            budget.focus,        budget.key_setup, budget.keys};
  StepTime accounted{};
  for (const StepTime step : steps)
    accounted += step;
  const StepTime other = std::max(budget.total - accounted, StepTime{});
  return fmt::format(
      "release to {}: capture stop {:.1f} ms, encode {:.1f} ms, upload {:.1f} ms, clipboard "
      "{:.1f} ms, focus {:.1f} ms, key setup {:.1f} ms, keys {:.1f} ms, other {:.1f} ms, total "
      "{:.1f} ms",
      outcome, budget.capture_stop.count(), budget.encode.count(), budget.upload.count(),
      budget.clipboard.count(), budget.focus.count(), budget.key_setup.count(), budget.keys.count(),
      other.count(), budget.total.count());
}

}  // namespace talvane
