/*
 * Runs finish_launching on real configuration files in a temporary home, with fakes for the
 * desktop, and checks the order of its effects on one shared timeline. The menu comes first, then
 * at most one settings window, and the login item last. The welcome form opens when the file is
 * missing, its token is blank or the marker file exists; the normal form opens only when a
 * finished configuration meets a desktop without a tray.
 */
#include "core/shell/finish_launching.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/dictation/hold_state.h"
#include "core/dictation/mic_name.h"
#include "core/local_server/first_configuration.h"
#include "core/shell/shell_fakes.h"
#include "fakes/fake_audio_host.h"
#include "fakes/fake_login_item.h"
#include "fakes/log_capture.h"
#include "fakes/timeline.h"
#include "support/temp_home.h"

namespace talvane {
namespace {

using ::testing::ElementsAreArray;
using testing::FakeAppActions;
using testing::FakeAudioHost;
using testing::FakeLoginItem;
using testing::FakeTrayView;
using testing::LogCapture;
using testing::TempHome;
using testing::Timeline;

struct LaunchCase {
  const char* what;
  const char* config;  // nullptr: no configuration file
  bool tray;
  bool login_now;
  std::vector<std::string> events;  // settings openings and login item calls, in order
  bool warned;
  bool welcome_marker = false;  // left by whatever wrote the first configuration
};

class FinishLaunching : public ::testing::TestWithParam<LaunchCase> {
 protected:
  // The hotkey and the microphone name are global and outlive a test, so each case starts by
  // putting them back.
  FinishLaunching() {
    apply_hotkey(kDefaultHotkey);
    MIC_NAME.set("");
  }

  TempHome home;
  LogCapture log;
  // Declared before login, which is constructed from it. Settings openings are recorded here too,
  // so their order relative to the login item calls can be checked.
  Timeline timeline;
  FakeAudioHost audio;
  FakeTrayView tray;
  FakeAppActions app;
  FakeLoginItem login{timeline};
};

TEST_P(FinishLaunching, BuildsTheMenuThenOpensWhatIsNeededThenSyncsTheLoginItem) {
  const LaunchCase& c = GetParam();
  if (c.config != nullptr)
    home.write_config(c.config);
  // Opening the stream is enough to create the marker; the file stays empty, so its existence
  // alone is the signal.
  if (c.welcome_marker)
    std::ofstream(welcome_marker_file()).flush();
  tray.available = c.tray;
  login.set_state(c.login_now);
  // The same callback goes to the menu and to finish_launching, so an opening by either route
  // lands on the timeline and a second one would break the expected list.
  const auto open_settings = [&](bool first_run) {
    // Only once the menu is there.
    EXPECT_TRUE(tray.shown);
    timeline.record(first_run ? "settings: welcome" : "settings: form");
  };
  MenuActions menu(ShellServices{tray, audio, app, open_settings});

  finish_launching(menu, login, open_settings);

  EXPECT_TRUE(tray.shown);
  EXPECT_FALSE(std::filesystem::exists(welcome_marker_file())) << "the welcome form opens once";
  // An exact match: "login set" may appear only where the file's flag differs from the current
  // state, and the query is always there.
  EXPECT_THAT(timeline.events(), ElementsAreArray(c.events));
  const std::vector<std::string> warnings = log.lines("talvane_helper::macos warning");
  if (c.warned) {
    EXPECT_THAT(warnings, ElementsAreArray({"talvane_helper::macos warning no system tray on this "
                                            "desktop; opening the settings window"}));
  } else {
    EXPECT_THAT(warnings, ::testing::IsEmpty());
  }
}

constexpr const char* kReady = "server_url = \"https://h\"\napi_token = \"t\"\n";
constexpr const char* kReadyAtLogin =
    "server_url = \"https://h\"\napi_token = \"t\"\nlaunch_at_login = true\n";
// Two spaces as the token: present in the file, but it counts as not configured.
constexpr const char* kBlankToken = "server_url = \"https://h\"\napi_token = \"  \"\n";

// The marker rows use a complete configuration, so only the marker can explain the welcome form.
// Without a tray the welcome takes the place of the normal form instead of adding to it, while the
// warning is still logged.
INSTANTIATE_TEST_SUITE_P(
    Shell, FinishLaunching,
    ::testing::Values(
        LaunchCase{"ConfiguredWithTray", kReady, true, false, {"login query"}, false},
        LaunchCase{
            "NoFileWithTray", nullptr, true, false, {"settings: welcome", "login query"}, false},
        LaunchCase{"BlankTokenWithTray",
                   kBlankToken,
                   true,
                   false,
                   {"settings: welcome", "login query"},
                   false},
        // Without a tray the user must still see something: the window, once.
        LaunchCase{
            "ConfiguredWithoutTray", kReady, false, false, {"settings: form", "login query"}, true},
        LaunchCase{
            "NoFileWithoutTray", nullptr, false, false, {"settings: welcome", "login query"}, true},
        // The file's flag wins over what the system has, both ways.
        LaunchCase{
            "LoginTurnedOn", kReadyAtLogin, true, false, {"login query", "login set: on"}, false},
        LaunchCase{"LoginTurnedOff", kReady, true, true, {"login query", "login set: off"}, false},
        LaunchCase{"LoginAlreadyOn", kReadyAtLogin, true, true, {"login query"}, false},
        // A configuration written for the user (the bundled server's) still gets the welcome.
        LaunchCase{"WrittenForTheUser",
                   kReady,
                   true,
                   false,
                   {"settings: welcome", "login query"},
                   false,
                   true},
        LaunchCase{"WrittenForTheUserWithoutTray",
                   kReady,
                   false,
                   false,
                   {"settings: welcome", "login query"},
                   true,
                   true}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace talvane
