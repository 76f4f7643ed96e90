// The XDG autostart entry on a temporary home.
#include "core/login/xdg_autostart_login_item.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/login/running_executable.h"
#include "fakes/log_capture.h"
#include "support/files.h"
#include "support/temp_home.h"

namespace talvane {
namespace {

namespace fs = std::filesystem;

using testing::read_file;

struct ExecCase {
  std::string argument;
  std::string exec_value;  // as written in the file
};

class ExecArgumentTest : public ::testing::TestWithParam<ExecCase> {};

TEST_P(ExecArgumentTest, QuotesAndEscapesByTheDesktopEntryRules) {
  EXPECT_EQ(exec_argument(GetParam().argument), GetParam().exec_value);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ExecArgumentTest,
    ::testing::Values(ExecCase{"/usr/local/bin/talvane-helper", "/usr/local/bin/talvane-helper"},
                      ExecCase{"/opt/My Apps/talvane", "\"/opt/My Apps/talvane\""},
                      ExecCase{"/home/o'neil/bin/t", "\"/home/o'neil/bin/t\""},
                      // Inside quotes: \" \` \$ \\ , then the file doubles each backslash.
                      ExecCase{"/a\"b", "\"/a\\\\\"b\""}, ExecCase{"/a`b", "\"/a\\\\`b\""},
                      ExecCase{"/a$HOME", "\"/a\\\\$HOME\""}, ExecCase{"/a\\b", "\"/a\\\\\\\\b\""},
                      ExecCase{"/a;b&c|d", "\"/a;b&c|d\""},
                      ExecCase{"/~x/*?#()<>", "\"/~x/*?#()<>\""},
                      // Field codes: a literal percent sign is doubled, quoted or not.
                      ExecCase{"/opt/100%/t", "/opt/100%%/t"},
                      ExecCase{"/opt/100% x/t", "\"/opt/100%% x/t\""},
                      // Control characters take the file's escapes inside the quotes.
                      ExecCase{"/a\tb\nc", "\"/a\\tb\\nc\""}, ExecCase{"/a=b/é", "/a=b/é"}));

TEST(AutostartEntryTest, StartsTheProgramWithNoArguments) {
  EXPECT_EQ(autostart_entry("/opt/Talvane Helper/talvane-helper"),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Talvane\n"
            "Comment=Hold-to-talk dictation\n"
            "Exec=\"/opt/Talvane Helper/talvane-helper\"\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
}

TEST(AutostartEntryTest, InEffectUnlessHiddenOrDisabledInTheMainGroup) {
  struct Case {
    std::string text;
    bool in_effect;
  };
  const std::string main = "[Desktop Entry]\nType=Application\nExec=t\n";
  const std::vector<Case> cases = {
      {main, true},
      {main + "Hidden=true\n", false},
      {main + "Hidden = true \r\n", false},
      {main + "Hidden=false\n", true},
      {main + "X-GNOME-Autostart-enabled=false\n", false},
      {main + "X-GNOME-Autostart-enabled=true\n", true},
      {main + "#Hidden=true\n", true},
      {main + "Hidden[de]=true\n", true},
      {main + "[Desktop Action quit]\nHidden=true\n", true},
      {"Hidden=true\n" + main, true},
      {main + "[Desktop Action quit]\nName=Q\n[Desktop Entry]\nHidden=true", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(autostart_entry_in_effect(c.text), c.in_effect) << c.text;
}

class XdgAutostartTest : public ::testing::Test {
 protected:
  fs::path entry() const {
    return home_.path() / ".config" / "autostart" / "talvane-helper.desktop";
  }
  void write_entry(const std::string& text) const {
    fs::create_directories(entry().parent_path());
    std::ofstream(entry()) << text;
  }

  testing::TempHome home_;
  std::unique_ptr<LoginItem> item_ = make_xdg_autostart_login_item();
};

TEST_F(XdgAutostartTest, TheFolderFollowsXdgConfigHomeWhenItIsAbsolute) {
  struct Case {
    std::optional<std::string> config_home;
    fs::path expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, entry()},
      {home_.path() / "cfg", home_.path() / "cfg" / "autostart" / "talvane-helper.desktop"},
      {"relative/cfg", entry()},
      {"", entry()},
  };
  for (const auto& c : cases) {
    if (c.config_home) {
      setenv("XDG_CONFIG_HOME", c.config_home->c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
    EXPECT_EQ(autostart_entry_path(), c.expected) << c.config_home.value_or("(unset)");
  }
}

TEST_F(XdgAutostartTest, EnablingWritesTheEntryForThisProgramAndDisablingRemovesIt) {
  const testing::LogCapture log;
  EXPECT_FALSE(item_->is_enabled());

  ASSERT_TRUE(item_->set_enabled(true).ok());
  const std::string program = running_executable().value().string();
  EXPECT_EQ(read_file(entry()), autostart_entry(program));
  EXPECT_EQ(fs::status(entry()).permissions(), fs::perms(0644));
  EXPECT_EQ(std::distance(fs::directory_iterator(entry().parent_path()), {}), 1);
  EXPECT_TRUE(item_->is_enabled());

  ASSERT_TRUE(item_->set_enabled(false).ok());
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_FALSE(item_->is_enabled());
  // Nothing there to remove is no failure.
  ASSERT_TRUE(item_->set_enabled(false).ok());

  EXPECT_EQ(log.lines("talvane_helper::macos::login"),
            (std::vector<std::string>{
                "talvane_helper::macos::login info login item enabled (" + program + ")",
                "talvane_helper::macos::login info login item disabled",
                "talvane_helper::macos::login info login item disabled"}));
}

TEST_F(XdgAutostartTest, EnablingReplacesAnEntryTheDesktopTurnedOff) {
  for (const std::string off : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
    write_entry("[Desktop Entry]\nType=Application\nExec=/old/path\n" + off + "\n");
    EXPECT_FALSE(item_->is_enabled()) << off;
    ASSERT_TRUE(item_->set_enabled(true).ok());
    EXPECT_TRUE(item_->is_enabled()) << off;
  }
}

TEST_F(XdgAutostartTest, FailuresAreReportedAndChangeNothing) {
  // The config folder is a file: the autostart folder cannot be made.
  std::ofstream(home_.path() / ".config") << "not a folder";
  EXPECT_FALSE(item_->set_enabled(true).ok());
  EXPECT_FALSE(item_->is_enabled());
  fs::remove(home_.path() / ".config");

  // A folder where the entry should be is no entry, and cannot be removed as one.
  fs::create_directories(entry() / "inside");
  EXPECT_FALSE(item_->is_enabled());
  const Status removed = item_->set_enabled(false);
  ASSERT_FALSE(removed.ok());
  EXPECT_FALSE(removed.error().to_string().empty());
  EXPECT_TRUE(fs::exists(entry() / "inside"));
}

}  // namespace
}  // namespace talvane
