// Hold-to-talk through the GlobalShortcuts portal, against the tests' own portal on the private
// session bus this suite runs on: the shortcut bound whichever call the desktop honours, the key
// the desktop gave told to the user, a shortcut left without a key reported with what to do, and
// a held key's repeats taken as one press.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QStringList>

#include "fake_portal_process.h"
#include "fakes/log_capture.h"
#include "platform/linux/global_shortcuts_portal.h"

namespace talvane {
namespace {

struct Told {
  std::string text;
  bool needs_action = false;
};

struct Opened {
  std::unique_ptr<GlobalShortcutsPortal> portal;
  std::vector<bool> keys;
  std::optional<Told> told;
};

// The portal as the key monitor opens it; waits for the desktop's outcome. `held_key` stands
// for the desktop's own word on the key (none: nothing to ask, as on this private bus).
void open(Opened& opened, std::optional<bool> held_key = std::nullopt) {
  opened.portal =
      GlobalShortcutsPortal::open([&opened](bool pressed) { opened.keys.push_back(pressed); },
                                  [&opened](const std::string& text, bool needs_action) {
                                    EXPECT_FALSE(opened.told) << "told twice: " << text;
                                    opened.told = Told{text, needs_action};
                                  },
                                  [held_key] { return held_key; });
  ASSERT_NE(opened.portal, nullptr);
  ASSERT_TRUE(wait_for([&] { return opened.told.has_value(); })) << "the user was never told";
}

TEST(GlobalShortcuts, TheShortcutIsBoundThroughWhicheverCallTheDesktopHonours) {
  const struct {
    const char* desktop;
    QStringList arguments;
    bool dialog_asked;  // BindShortcuts called
  } cases[] = {
      // Plasma 5.27: only CreateSession's shortcuts count; BindShortcuts would just open a window.
      {"binds at session", {QStringLiteral("--bind-at-session")}, false},
      {"binds in its dialog", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.desktop);
    testing::LogCapture log;
    FakePortal fake(c.arguments);
    Opened opened;
    open(opened);
    EXPECT_TRUE(fake.has("bound hold-to-talk preferred_trigger=CTRL+ALT+space"));
    EXPECT_TRUE(fake.has("listed " + std::string(c.dialog_asked ? "0" : "1")));
    EXPECT_FALSE(fake.has("bind dialog"));
    EXPECT_EQ(opened.told->text, "Hold CTRL+ALT+space to talk");
    EXPECT_FALSE(opened.told->needs_action);
    EXPECT_TRUE(
        log.contains("talvane_helper::macos info GlobalShortcuts portal: hold to "
                     "talk with CTRL+ALT+space"))
        << ::testing::PrintToString(log.lines());
  }
}

TEST(GlobalShortcuts, AShortcutLeftWithoutAKeyIsReportedWithWhatToDo) {
  testing::LogCapture log;
  FakePortal fake({QStringLiteral("--bind-nothing")});
  Opened opened;
  open(opened);
  ASSERT_TRUE(opened.told);
  EXPECT_TRUE(opened.told->needs_action);
  EXPECT_NE(opened.told->text.find("talvane-helper --toggle"), std::string::npos)
      << opened.told->text;
  const auto warnings = log.lines(
      "talvane_helper::macos warning GlobalShortcuts portal: no hold-to-talk "
      "shortcut (the desktop bound no key to it)");
  EXPECT_EQ(warnings.size(), 1u) << ::testing::PrintToString(log.lines());
  EXPECT_EQ(log.lines("talvane_helper::macos info GlobalShortcuts portal: hold to talk"),
            std::vector<std::string>{});
}

// Plasma's portal names the key it asked for even when kglobalaccel gave it to another shortcut.
TEST(GlobalShortcuts, AKeyThePortalNamesButTheDesktopRefusedIsNoKey) {
  const struct {
    std::optional<bool> held_key;
    bool bound;
  } cases[] = {{true, true}, {std::nullopt, true}, {false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.held_key ? (*c.held_key ? "held" : "refused") : "cannot be asked");
    testing::LogCapture log;
    FakePortal fake({QStringLiteral("--bind-at-session")});
    Opened opened;
    open(opened, c.held_key);
    EXPECT_EQ(opened.told->needs_action, !c.bound) << opened.told->text;
    // Refused, the user is sent to the desktop's own page for the shortcut.
    EXPECT_EQ(fake.has("bind dialog"), !c.bound);
    if (!c.bound) {
      EXPECT_EQ(log.lines("talvane_helper::macos warning GlobalShortcuts portal: no "
                          "hold-to-talk shortcut (the portal names CTRL+ALT+space, but the "
                          "desktop gave it no key: another shortcut has that key)")
                    .size(),
                1u)
          << ::testing::PrintToString(log.lines());
    }
  }
}

TEST(GlobalShortcuts, AHeldKeysRepeatsAreOnePress) {
  FakePortal fake({QStringLiteral("--bind-at-session")});
  Opened opened;
  open(opened);
  for (const char* line : {"press", "repeat", "repeat", "release", "release", "press", "release"})
    ASSERT_TRUE(fake.send(line)) << line;
  EXPECT_TRUE(wait_for([&] { return opened.keys.size() >= 4; }));
  // Anything still on its way, had a repeat or the second release slipped through.
  QDeadlineTimer settle(300);
  while (!settle.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_EQ(opened.keys, (std::vector<bool>{true, false, true, false}));
}

}  // namespace
}  // namespace talvane

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
