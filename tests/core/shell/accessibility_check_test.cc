#include "core/shell/accessibility_check.h"

#include <deque>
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
    std::deque<bool> disabled_answers;
    std::vector<std::string> calls;
    std::vector<std::string> log;
  } cases[] = {
      {"granted",
       {false},
       {"ax query"},
       {"talvane_helper::macos::perms info Accessibility API reachable"}},
      {"granted at the prompt",
       {true, false},
       {"ax query", "ax prompt", "ax query"},
       {"talvane_helper::macos::perms warning Accessibility API disabled; prompting"}},
      {"still disabled",
       {true, true},
       {"ax query", "ax prompt", "ax query", "ax settings page"},
       {"talvane_helper::macos::perms warning Accessibility API disabled; prompting",
        "talvane_helper::macos::perms warning Accessibility still disabled; opening System "
        "Settings"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture log;
    testing::Timeline timeline;
    testing::FakeAccessibility accessibility(timeline);
    accessibility.set_disabled_answers(c.disabled_answers);
    ensure_accessibility(accessibility);
    EXPECT_EQ(timeline.events(), c.calls);
    EXPECT_EQ(log.lines(), c.log);
  }
}

}  // namespace
}  // namespace talvane
