// Bringing the login item in line with the configuration, against a login item in memory.
#include "core/login/login_item.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_login_item.h"
#include "fakes/log_capture.h"
#include "fakes/timeline.h"

namespace talvane {
namespace {

struct SyncCase {
  std::string name;
  bool system_state;
  bool flag;
  std::optional<std::string> failure;
  std::vector<std::string> calls;
  bool final_state;
  std::vector<std::string> warnings;
};

class SyncFromConfigTest : public ::testing::TestWithParam<SyncCase> {};

TEST_P(SyncFromConfigTest, ChangesTheSystemOnlyWhenItDisagrees) {
  const SyncCase& c = GetParam();
  testing::Timeline timeline;
  testing::FakeLoginItem item(timeline);
  item.set_state(c.system_state);
  item.set_failure(c.failure);
  testing::LogCapture log;

  sync_from_config(item, c.flag);

  EXPECT_EQ(timeline.events(), c.calls);
  EXPECT_EQ(item.state(), c.final_state);
  EXPECT_EQ(log.lines("talvane_helper::macos::login warning"), c.warnings);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SyncFromConfigTest,
    ::testing::Values(
        SyncCase{"AlreadyOn", true, true, std::nullopt, {"login query"}, true, {}},
        SyncCase{"AlreadyOff", false, false, std::nullopt, {"login query"}, false, {}},
        SyncCase{"TurnsOn", false, true, std::nullopt, {"login query", "login set: on"}, true, {}},
        SyncCase{
            "TurnsOff", true, false, std::nullopt, {"login query", "login set: off"}, false, {}},
        SyncCase{
            "FailureIsOnlyLogged",
            false,
            true,
            "could not enable Open at login",
            {"login query", "login set: on"},
            false,
            {"talvane_helper::macos::login warning login item: could not enable Open at login"}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace talvane
