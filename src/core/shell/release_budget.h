// Where the wait from the hotkey's release to the last paste key goes, step by step. The worker
// and delivery fill it in as each step ends; the worker logs it once per dictation.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace talvane {

using StepTime = std::chrono::duration<double, std::milli>;
using StepClock = std::chrono::steady_clock;

struct ReleaseBudget {
  // When the worker took the stop command.
  StepClock::time_point released{};
  StepTime capture_stop{};  // the overlay hidden, the capture's stream released, the click
  StepTime encode{};        // 16 kHz resampling and the WAV file
  StepTime upload{};        // the request and the server's answer
  StepTime clipboard{};     // the text set on the clipboard and seen held there
  StepTime focus{};         // accessibility, where the focus is, activation and its wait
  StepTime key_setup{};     // the paste keys made for the window that will get them
  StepTime keys{};          // the paste keys posted, with their pauses
  // From `released` to the last paste key, or to the end of delivery when no key went out.
  StepTime total{};
};

// The time from `since` to now.
StepTime elapsed_since(StepClock::time_point since);

// Charges the time between marks to the steps of a budget; with no budget it does nothing.
class BudgetLaps {
 public:
  explicit BudgetLaps(ReleaseBudget* budget) : budget_(budget), mark_(StepClock::now()) {}
  // Adds the time since the last mark (or the start) to `step`, and marks now.
  void charge(StepTime ReleaseBudget::*step);
  // Sets the budget's total to the time since its release.
  void close_total();

 private:
  ReleaseBudget* budget_;
  StepClock::time_point mark_;
};

// One line: "release to paste: capture stop 1.2 ms, encode 0.3 ms, upload 1.9 ms, clipboard
// 0.8 ms, focus 0.5 ms, key setup 2.0 ms, keys 65.4 ms, other 0.6 ms, total 72.7 ms". "other" is
// the part of the total that no step accounts for (configuration, overlay, log lines), never
// below zero; `outcome` ("paste", "copy") names where delivery ended.
std::string describe(const ReleaseBudget& budget, std::string_view outcome);

}  // namespace talvane
