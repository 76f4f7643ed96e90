/*
 * Runs ensure_accessibility against a scripted fake and compares both the calls it makes and the
 * lines it logs. The path gets longer only as needed: one query, then a prompt and a second query,
 * then the settings page. A reason that makes pasting impossible ends it after the first query.
 */
#include "core/shell/accessibility_check.h"

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_accessibility.h"
#include "fakes/log_capture.h"
#include "fakes/timeline.h"

namespace talvane {
namespace {

TEST(EnsureAccessibility, PromptsAndThenOpensTheSettingsOnlyWhileStillDisabled) {
  const struct {
    const char* name;
    // One answer for each query, in order. {true, false} means disabled at first and granted by
    // the time of the second query.
    std::deque<bool> disabled_answers;
    std::optional<std::string> unavailable;
    std::vector<std::string> calls;
    std::vector<std::string> log;
  } cases[] = {
      {"granted",
       {false},
       std::nullopt,
       {"ax query"},
       {"talvane_helper::macos::perms info Accessibility API reachable"}},
      {"granted at the prompt",
       {true, false},
       std::nullopt,
       {"ax query", "ax prompt", "ax query"},
       {"talvane_helper::macos::perms warning Accessibility API disabled; prompting"}},
      {"still disabled",
       {true, true},
       std::nullopt,
       {"ax query", "ax prompt", "ax query", "ax settings page"},
       {"talvane_helper::macos::perms warning Accessibility API disabled; prompting",
        "talvane_helper::macos::perms warning Accessibility still disabled; opening System "
        "Settings"}},
      // Nothing the user grants helps: no dialog, no settings page, one plain warning.
      {"no key injection at all",
       {true},
       "this is a Wayland session (WAYLAND_DISPLAY is set)",
       {"ax query"},
       {"talvane_helper::macos::perms warning cannot paste into other applications: this is a "
        "Wayland session (WAYLAND_DISPLAY is set); dictated text is copied to the clipboard and "
        "must be pasted by hand"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each row, so the calls and log lines of one case do not run into the next.
    testing::LogCapture log;
    testing::Timeline timeline;
    testing::FakeAccessibility accessibility(timeline);
    accessibility.set_disabled_answers(c.disabled_answers);
    accessibility.set_unavailable(c.unavailable);
    ensure_accessibility(accessibility);
    // Compares the whole sequence, so an extra prompt or a different order fails as well.
    EXPECT_EQ(timeline.events(), c.calls);
    EXPECT_EQ(log.lines(), c.log);
  }
}

}  // namespace
}  // namespace talvane
