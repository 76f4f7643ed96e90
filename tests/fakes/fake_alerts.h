// Alerts answered from a script instead of a person: records each alert shown.
#pragma once

#include <cstddef>
#include <deque>
#include <vector>

#include "platform/alerts.h"

namespace talvane::testing {

class FakeAlerts : public Alerts {
 public:
  std::vector<AlertSpec> shown;
  // The index chosen for each coming alert, in order; once empty, the last button.
  std::deque<std::size_t> answers;

  std::size_t run_modal(const AlertSpec& alert) override {
    shown.push_back(alert);
    if (answers.empty())
      return alert.buttons.empty() ? 0 : alert.buttons.size() - 1;
    const std::size_t answer = answers.front();
    answers.pop_front();
    return answer;
  }
};

}  // namespace talvane::testing
