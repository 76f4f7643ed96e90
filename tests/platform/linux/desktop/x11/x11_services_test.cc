// The key monitor, the paste keys, the clipboard and the workspace against a real X server
// with a window manager, another application's window, and xdotool as the user's keyboard.
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <QLineEdit>
#include <QProcess>

#include "core/dictation/hold_state.h"
#include "core/shell/paste.h"
#include "event_loop.h"
#include "fakes/log_capture.h"
#include "platform/linux/accessibility_x11.h"
#include "platform/linux/clipboard_qt.h"
#include "platform/linux/key_events_xtest.h"
#include "platform/linux/key_monitor_x11.h"
#include "platform/linux/main_queue_qt.h"
#include "platform/linux/microphone_access_linux.h"
#include "platform/linux/script_runner_linux.h"
#include "platform/linux/workspace_x11.h"
#include "target_window.h"
#include "x11_state.h"

namespace talvane {
namespace {

using testing::FocusKeepingWindow;
using testing::ProgramWindow;
using testing::spin_for;
using testing::spin_until;
using testing::TargetWindow;
using testing::TerminalWindow;

void xdotool(const QStringList& args) {
  QProcess process;
  process.start("xdotool", args);
  ASSERT_TRUE(process.waitForFinished(5000));
  ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
}

// Sets an environment variable (or unsets it, for null) and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name))
      old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(old_ ? old_->c_str() : nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const char* value) {
    if (value == nullptr) {
      unsetenv(name_.c_str());
    } else {
      setenv(name_.c_str(), value, 1);
    }
  }
  std::string name_;
  std::optional<std::string> old_;
};

// Switches the display's keyboard layouts with setxkbmap and puts the earlier ones back.
class KeyboardLayout {
 public:
  explicit KeyboardLayout(const QString& layouts) {
    QProcess query;
    query.start("setxkbmap", {"-query"});
    query.waitForFinished(5000);
    for (const QString& line : QString::fromUtf8(query.readAllStandardOutput()).split('\n')) {
      if (line.startsWith("layout:"))
        earlier_ = line.mid(7).trimmed();
    }
    set(layouts);
  }
  ~KeyboardLayout() { set(earlier_.isEmpty() ? QString("us") : earlier_); }
  KeyboardLayout(const KeyboardLayout&) = delete;
  KeyboardLayout& operator=(const KeyboardLayout&) = delete;

 private:
  static void set(const QString& layouts) {
    QProcess process;
    process.start("setxkbmap", {"-layout", layouts});
    ASSERT_TRUE(process.waitForFinished(5000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
  }
  QString earlier_;
};

// The X server's view of key events, collected through one monitor for the whole run (it is
// never removed, as in the utility).
std::vector<KeyboardEvent>& seen_events() {
  static std::vector<KeyboardEvent> events;
  // Kept to the end of the process, like the utility's: it must not outlive the application
  // object in a static destructor.
  static X11KeyMonitor* const monitor = [] {
    auto opened = X11KeyMonitor::open();
    if (!opened.ok()) {
      ADD_FAILURE() << opened.error().to_string();
      return static_cast<X11KeyMonitor*>(nullptr);
    }
    X11KeyMonitor* owned = std::move(opened).value().release();
    owned->install([](const KeyboardEvent& event) { events.push_back(event); });
    return owned;
  }();
  (void)monitor;
  return events;
}

// Gives one of our windows the focus and lets the window manager settle: showing and
// activating a window sends it more than one request, and a late one would take the focus
// back from whatever a test activates next.
void focus(QWidget& window) {
  window.show();
  const bool settled = spin_until(
      [&] {
        window.activateWindow();
        if (!spin_until([&] { return window.hasFocus(); }, std::chrono::seconds(1)))
          return false;
        spin_for(std::chrono::milliseconds(300));
        return window.hasFocus();
      },
      std::chrono::seconds(10));
  ASSERT_TRUE(settled) << "the window manager did not give our window the focus";
}

struct Seen {
  std::uint32_t type;
  std::uint16_t key_code;
  std::uint64_t flags;
  friend bool operator==(const Seen&, const Seen&) = default;
  friend void PrintTo(const Seen& seen, std::ostream* out) {
    *out << "{type " << seen.type << ", key " << seen.key_code << ", flags 0x" << std::hex
         << seen.flags << std::dec << "}";
  }
};
std::vector<Seen> seen_since(std::size_t start) {
  std::vector<Seen> out;
  const auto& events = seen_events();
  for (std::size_t i = start; i < events.size(); ++i) {
    out.push_back({events[i].type, events[i].key_code, events[i].modifier_flags});
  }
  return out;
}

class X11Services : public ::testing::Test {
 protected:
  void SetUp() override { seen_events(); }
  void TearDown() override { HOTKEY.set(kDefaultHotkey); }
};

TEST_F(X11Services, KeyMonitorSeesEachKeyOnceWhicheverWindowHasTheFocus) {
  QLineEdit own;
  own.setGeometry(100, 300, 300, 40);
  focus(own);

  TargetWindow other;
  ASSERT_TRUE(other.wait_until_active());

  for (const bool own_focused : {false, true}) {
    SCOPED_TRACE(own_focused ? "own window focused" : "other application focused");
    if (own_focused) {
      focus(own);
    }
    const std::size_t start = seen_events().size();
    // Key code 105 is Right Control (xdotool's "Control_R" would press the left one).
    xdotool({"keydown", "105"});
    xdotool({"key", "c"});
    xdotool({"keyup", "105"});
    xdotool({"keyup", "105"});  // a release seen twice
    const std::vector<Seen> expected{{kEventFlagsChanged, 62, 0x42000},
                                     {kEventKeyDown, 8, 0x42000},
                                     {kEventFlagsChanged, 62, 0}};
    EXPECT_TRUE(spin_until([&] { return seen_since(start).size() >= expected.size(); }));
    spin_for(std::chrono::milliseconds(100));
    EXPECT_EQ(seen_since(start), expected);
  }
}

TEST_F(X11Services, KeyMonitorSeesKeysWhileAnotherClientGrabsTheKeyboard) {
  QLineEdit grabber;  // Qt's own X connection is another client than the monitor's
  focus(grabber);
  grabber.grabKeyboard();
  const std::size_t start = seen_events().size();
  xdotool({"keydown", "105"});
  xdotool({"keyup", "105"});
  const std::vector<Seen> expected{{kEventFlagsChanged, 62, 0x42000}, {kEventFlagsChanged, 62, 0}};
  EXPECT_TRUE(spin_until([&] { return seen_since(start).size() >= expected.size(); }));
  grabber.releaseKeyboard();
  EXPECT_EQ(seen_since(start), expected);
}

TEST_F(X11Services, ClipboardServesBothSelectionsSetFromAnotherThread) {
  QtMainQueue queue;
  QtClipboard clipboard(queue);
  const std::string text = "héllo – dictated ✓";
  std::atomic<bool> done{false};
  Status result;
  std::thread worker([&] {
    result = clipboard.set_text(text);
    done = true;
  });
  ASSERT_TRUE(spin_until([&] { return done.load(); }));
  worker.join();
  ASSERT_TRUE(result.ok()) << result.error().to_string();

  for (const char* selection : {"clipboard", "primary"}) {
    QProcess xclip;  // another client asks; our event loop answers
    xclip.start("xclip", {"-o", "-selection", selection});
    ASSERT_TRUE(spin_until([&] { return xclip.state() == QProcess::NotRunning; }));
    EXPECT_EQ(xclip.readAllStandardOutput().toStdString(), text) << selection;
  }

  // Held from set_text on, until another client takes the selection. Asked from another thread,
  // as delivery asks; the main thread meanwhile runs the event loop that answers.
  const auto holds = [&] {
    std::atomic<bool> asked{false};
    bool answer = false;
    std::thread asker([&] {
      answer = clipboard.holds_last_text();
      asked = true;
    });
    spin_until([&] { return asked.load(); });
    asker.join();
    return answer;
  };
  EXPECT_TRUE(holds());
  QProcess taker;  // serves its text once, then ends
  taker.start("xclip", {"-i", "-selection", "clipboard", "-loops", "1"});
  ASSERT_TRUE(taker.waitForStarted());
  taker.write("someone else's");
  taker.closeWriteChannel();
  EXPECT_TRUE(spin_until([&] { return !holds(); }));
  QProcess reader;
  reader.start("xclip", {"-o", "-selection", "clipboard"});
  ASSERT_TRUE(spin_until([&] { return reader.state() == QProcess::NotRunning; }));
  EXPECT_TRUE(spin_until([&] { return taker.state() == QProcess::NotRunning; }));
}

TEST_F(X11Services, WorkspaceRemembersTheFrontWindowAndBringsItBack) {
  auto workspace = X11Workspace::open();
  ASSERT_TRUE(workspace.ok()) << workspace.error().to_string();
  TargetWindow target;
  ASSERT_TRUE(target.wait_until_active());

  const auto front = (*workspace)->frontmost();
  ASSERT_TRUE(front);
  EXPECT_EQ(front->pid, target.pid());
  EXPECT_EQ(front->name, "talvane_target_app");
  EXPECT_NE((*workspace)->own_pid(), target.pid());

  EXPECT_EQ((*workspace)->focus(target.pid()), Focus::Target);
  EXPECT_EQ((*workspace)->focus(0), Focus::Other);

  QLineEdit own;
  focus(own);
  EXPECT_EQ((*workspace)->focus(target.pid()), Focus::Self);

  // The request returns at once; the focus follows when the window manager has acted on it.
  const auto activation = (*workspace)->activate(target.pid());
  ASSERT_TRUE(activation);
  EXPECT_TRUE(activation->ok);
  EXPECT_EQ(activation->name, "talvane_target_app");
  EXPECT_TRUE(spin_until([&] { return (*workspace)->focus(target.pid()) == Focus::Target; }));
  EXPECT_TRUE(target.wait_until_active());

  target.stop();
  EXPECT_FALSE((*workspace)->activate(target.pid()));
  EXPECT_FALSE((*workspace)->activate(0x3fffffff));
}

TEST_F(X11Services, AFrontWindowWithoutAPidIsReportedWithPidZero) {
  // Pid 0 makes delivery paste where the focus is instead of bringing back an older target.
  auto workspace = X11Workspace::open();
  ASSERT_TRUE(workspace.ok()) << workspace.error().to_string();
  QProcess xmessage;  // an Xt program: WM_CLASS but no _NET_WM_PID
  xmessage.start("xmessage", {"-name", "talvane-no-pid", "no pid here"});
  ASSERT_TRUE(xmessage.waitForStarted());
  std::optional<FrontApplication> front;
  EXPECT_TRUE(spin_until([&] {
    front = (*workspace)->frontmost();
    return front && front->name == "Xmessage";
  }));
  ASSERT_TRUE(front);
  EXPECT_EQ(front->pid, 0);
  xmessage.kill();
  xmessage.waitForFinished();
}

TEST_F(X11Services, AWindowWithoutAPidOfAnotherClassIsKnownNotToBeTheTarget) {
  // Its program cannot be named, but its class is not the remembered target window's: keys
  // sent there would land in another application.
  auto workspace = X11Workspace::open();
  ASSERT_TRUE(workspace.ok()) << workspace.error().to_string();
  TargetWindow target;
  ASSERT_TRUE(target.wait_until_active());
  ASSERT_TRUE((*workspace)->frontmost());
  QProcess xmessage;  // an Xt program: WM_CLASS but no _NET_WM_PID
  xmessage.start("xmessage", {"-name", "talvane-no-pid", "no pid here"});
  ASSERT_TRUE(xmessage.waitForStarted());
  EXPECT_TRUE(spin_until([&] { return (*workspace)->focused_name() == "Xmessage"; }));
  EXPECT_EQ((*workspace)->focus(target.pid()), Focus::Other);
  // Without a remembered target nothing tells the window apart from where the text should go.
  EXPECT_EQ((*workspace)->focus(0), Focus::Unknown);
  xmessage.kill();
  xmessage.waitForFinished();
}

// The whole Linux delivery: Qt clipboard, EWMH activation and XTest keys, through the core.
class Delivery : public X11Services {
 protected:
  Result<bool> paste(const std::string& text) {
    Desktop desktop{queue_, **workspace_, scripts_, keys_, clipboard_, accessibility_, microphone_};
    std::atomic<bool> done{false};
    Result<bool> result = false;
    std::thread worker([&] {
      result = paste_text(desktop, text);
      done = true;
    });
    EXPECT_TRUE(spin_until([&] { return done.load(); }, std::chrono::seconds(10)));
    worker.join();
    return result;
  }

  // With `look_away`, the focus then moves elsewhere, as when another window got in the way.
  void remember(ProgramWindow& target, bool look_away = true) {
    ASSERT_TRUE(target.wait_until_ready());
    remember_frontmost(**workspace_);
    ASSERT_EQ(TARGET_PID.load(), target.pid());
    if (look_away)
      focus(own_);
  }

  QtMainQueue queue_;
  Result<std::unique_ptr<X11Workspace>> workspace_ = X11Workspace::open();
  NoScriptRunner scripts_;
  XTestKeyEvents keys_;
  QtClipboard clipboard_{queue_};
  X11Accessibility accessibility_;
  OpenMicrophoneAccess microphone_;
  QLineEdit own_;
};

TEST_F(Delivery, PastesIntoTheRememberedWindowWithCtrlV) {
  TargetWindow target;
  remember(target);
  const std::size_t start = seen_events().size();
  const auto pasted = paste("dictated text, ünïcode");
  ASSERT_TRUE(pasted.ok()) << pasted.error().to_string();
  EXPECT_TRUE(pasted.value());
  EXPECT_TRUE(spin_until([&] { return target.text() == "dictated text, ünïcode"; }))
      << target.text();
  // Left Control (the hotkey is the right one) and the layout's v, one press each.
  const std::vector<Seen> expected{
      {kEventFlagsChanged, 59, 0x40001}, {kEventKeyDown, 9, 0x40001}, {kEventFlagsChanged, 59, 0}};
  // The key monitor reports in its own time: wait for as many keys as expected.
  EXPECT_TRUE(spin_until([&] { return seen_since(start).size() >= expected.size(); }));
  EXPECT_EQ(seen_since(start), expected);
}

TEST_F(Delivery, UsesTheOtherControlWhenTheHotkeyIsLeftControl) {
  HOTKEY.set(Hotkey::LeftControl);
  TargetWindow target;
  remember(target);
  const std::size_t start = seen_events().size();
  ASSERT_TRUE(paste("x").ok());
  EXPECT_TRUE(spin_until([&] { return target.text() == "x"; }));
  const std::vector<Seen> expected{
      {kEventFlagsChanged, 62, 0x42000}, {kEventKeyDown, 9, 0x42000}, {kEventFlagsChanged, 62, 0}};
  EXPECT_TRUE(spin_until([&] { return seen_since(start).size() >= expected.size(); }));
  EXPECT_EQ(seen_since(start), expected);
}

struct TerminalCase {
  const char* program;
  std::vector<Seen> keys;
  friend void PrintTo(const TerminalCase& c, std::ostream* out) { *out << c.program; }
};

class TerminalDelivery : public Delivery, public ::testing::WithParamInterface<TerminalCase> {};

TEST_P(TerminalDelivery, GetsTheTerminalsOwnPasteChord) {
  TerminalWindow terminal(GetParam().program, {});
  remember(terminal);
  const std::size_t start = seen_events().size();
  const auto pasted = paste("echo 'dictated' && ls -la");
  ASSERT_TRUE(pasted.ok()) << pasted.error().to_string();
  EXPECT_TRUE(pasted.value());
  EXPECT_TRUE(spin_until([&] { return terminal.text() == "echo 'dictated' && ls -la"; }))
      << "the terminal has [" << terminal.text() << "], our own field ["
      << own_.text().toStdString() << "]";
  EXPECT_TRUE(spin_until([&] { return seen_since(start).size() >= GetParam().keys.size(); }));
  EXPECT_EQ(seen_since(start), GetParam().keys);
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, TerminalDelivery,
    ::testing::Values(
        // xterm reads the primary selection on Shift+Insert; Ctrl+Shift+V does nothing there.
        TerminalCase{"xterm",
                     {{kEventFlagsChanged, 56, 0x20002},
                      {kEventKeyDown, 114, 0x20002},
                      {kEventFlagsChanged, 56, 0}}},
        // st reads the clipboard on Ctrl+Shift+V.
        TerminalCase{"st",
                     {{kEventFlagsChanged, 59, 0x40001},
                      {kEventFlagsChanged, 56, 0x60003},
                      {kEventKeyDown, 9, 0x60003},
                      {kEventFlagsChanged, 56, 0x40001},
                      {kEventFlagsChanged, 59, 0}}}),
    [](const auto& info) { return std::string(info.param.program); });

// A keyboard without "v" in its active layout gets a spare keycode lent to "v" for good: a target
// on a busy machine may read the changed map only when the paste keys come, and a map already
// given back by then turns the paste into a key without a symbol.
TEST_F(Delivery, LayoutsWithoutVStillPasteAndKeepTheirKeyboardMap) {
  const struct {
    const char* layouts;
    bool lends_a_keycode;
  } cases[] = {
      {"ru", true},     // no "v" anywhere
      {"ru,us", true},  // "v" only in a group that is not active
      {"us,ru", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layouts);
    testing::LogCapture log;
    KeyboardLayout layout(c.layouts);
    const std::vector<unsigned long> before = testing::keyboard_mapping();
    TargetWindow target;
    // Only the keys are in question here: the target keeps the focus.
    remember(target, /*look_away=*/false);
    // Twice: what the first paste set up still serves the second. Each waits until the target
    // has its text: a target that asks for the clipboard after the next dictation replaced it
    // would get the next text (a user dictates seconds apart, not at once).
    for (const char* text : {"one", "one two"}) {
      const auto pasted = paste(text == std::string("one") ? "one" : " two");
      ASSERT_TRUE(pasted.ok()) << pasted.error().to_string();
      EXPECT_TRUE(pasted.value());
      EXPECT_TRUE(spin_until([&] { return target.text() == text; }))
          << target.text() << "\nkeys:\n"
          << target.keys() << ::testing::PrintToString(log.lines());
    }
    EXPECT_EQ(log.lines("talvane_helper::macos::paste info no key types v in this layout; lent "
                        "it keycode ")
                  .size(),
              c.lends_a_keycode ? 1u : 0u);
    // Nothing the user types changed: at most a keycode without symbols now has "v" and "V".
    const std::vector<unsigned long> after = testing::keyboard_mapping();
    ASSERT_EQ(after.size(), before.size());
    std::size_t given = 0;
    for (std::size_t i = 0; i < after.size(); ++i) {
      if (after[i] != before[i]) {
        EXPECT_EQ(before[i], 0u) << "keysym " << i;
        EXPECT_TRUE(after[i] == 0x76 || after[i] == 0x56) << after[i];  // XK_v, XK_V
        ++given;
      }
    }
    EXPECT_EQ(given > 0, c.lends_a_keycode);
  }
}

TEST_F(Delivery, WithNoActiveWindowAtKeyDownTheTextGoesWhereTheFocusIs) {
  TargetWindow earlier;
  remember(earlier);
  // The desktop gets the focus at the next key-down: the earlier target must not come back.
  testing::mark_no_window_active();
  remember_frontmost(**workspace_);
  EXPECT_EQ(TARGET_PID.load(), 0);
  EXPECT_EQ(TARGET_NAME.get(), "");

  const auto pasted = paste("here");
  ASSERT_TRUE(pasted.ok()) << pasted.error().to_string();
  EXPECT_TRUE(pasted.value());
  EXPECT_TRUE(spin_until([&] { return own_.text() == "here"; })) << own_.text().toStdString();
  EXPECT_EQ(earlier.text(), "");
}

TEST_F(Delivery, AGoneTargetGetsTheTextCopiedAndNoKeys) {
  TargetWindow target;
  remember(target);
  target.stop();
  const std::size_t start = seen_events().size();
  const auto pasted = paste("not for the window in front");
  ASSERT_TRUE(pasted.ok()) << pasted.error().to_string();
  EXPECT_FALSE(pasted.value());
  spin_for(std::chrono::milliseconds(200));
  EXPECT_EQ(seen_since(start), std::vector<Seen>{});
  EXPECT_EQ(own_.text().toStdString(), "");

  QProcess xclip;
  xclip.start("xclip", {"-o", "-selection", "clipboard"});
  ASSERT_TRUE(spin_until([&] { return xclip.state() == QProcess::NotRunning; }));
  EXPECT_EQ(xclip.readAllStandardOutput().toStdString(), "not for the window in front");
}

// Another application that takes the focus back whenever it loses it: the target cannot come
// back, so nothing is pasted there, and the text stays on the clipboard.
TEST_F(Delivery, AWindowThatKeepsTheFocusGetsNoTextAndNoKeys) {
  testing::LogCapture log;
  TargetWindow target;
  remember(target, /*look_away=*/false);
  FocusKeepingWindow keeper;
  ASSERT_TRUE(keeper.wait_until_active());
  const std::size_t start = seen_events().size();
  const auto pasted = paste("not for the window in front");
  ASSERT_TRUE(pasted.ok()) << pasted.error().to_string();
  EXPECT_FALSE(pasted.value());
  spin_for(std::chrono::milliseconds(200));
  EXPECT_EQ(keeper.text(), "");
  EXPECT_EQ(keeper.keys(), "");
  EXPECT_EQ(target.text(), "");
  EXPECT_EQ(seen_since(start), std::vector<Seen>{});
  EXPECT_EQ(log.lines("talvane_helper::macos::paste warning \"talvane_focus_keeper\" has the "
                      "focus instead of \"talvane_target_app\"; copied only")
                .size(),
            1u)
      << ::testing::PrintToString(log.lines());

  QProcess xclip;
  xclip.start("xclip", {"-o", "-selection", "clipboard"});
  ASSERT_TRUE(spin_until([&] { return xclip.state() == QProcess::NotRunning; }));
  EXPECT_EQ(xclip.readAllStandardOutput().toStdString(), "not for the window in front");
}

// Key injection needs an X server that takes synthetic keys, outside a Wayland session.
TEST(X11AccessibilityCheck, InjectionIsUnavailableInWaylandSessionsOnly) {
  const struct {
    const char* wayland_display;
    const char* session_type;
    std::optional<std::string> reason;
  } cases[] = {
      {nullptr, nullptr, std::nullopt},
      {nullptr, "x11", std::nullopt},
      {"", "tty", std::nullopt},
      {"wayland-0", nullptr, "this is a Wayland session (WAYLAND_DISPLAY is set)"},
      {"wayland-1", "x11", "this is a Wayland session (WAYLAND_DISPLAY is set)"},
      {nullptr, "wayland", "this is a Wayland session (XDG_SESSION_TYPE=wayland)"},
      {nullptr, " Wayland\n", "this is a Wayland session (XDG_SESSION_TYPE=wayland)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.wayland_display ? c.wayland_display : "(unset)") + " / " +
                 (c.session_type ? c.session_type : "(unset)"));
    ScopedEnv wayland("WAYLAND_DISPLAY", c.wayland_display);
    ScopedEnv session("XDG_SESSION_TYPE", c.session_type);
    X11Accessibility accessibility;
    EXPECT_EQ(accessibility.injection_unavailable(), c.reason);
    EXPECT_EQ(accessibility.api_disabled(), c.reason.has_value());
  }
}

TEST(X11AccessibilityCheck, AServerWithoutXTestCannotTakeInjectedKeys) {
  const std::filesystem::path display_file =
      std::filesystem::temp_directory_path() /
      ("talvane-no-xtest-" + std::to_string(QCoreApplication::applicationPid()));
  QProcess xvfb;
  xvfb.start("sh", {"-c",
                    "exec Xvfb -displayfd 3 -extension XTEST -nolisten tcp -screen 0 320x240x24 "
                    "3>\"$0\"",
                    QString::fromStdString(display_file.string())});
  ASSERT_TRUE(xvfb.waitForStarted());
  std::string number;
  EXPECT_TRUE(spin_until(
      [&] {
        std::ifstream in(display_file);
        return static_cast<bool>(std::getline(in, number)) && !number.empty();
      },
      std::chrono::seconds(10)));
  if (!number.empty()) {
    ScopedEnv display("DISPLAY", (":" + number).c_str());
    ScopedEnv session("XDG_SESSION_TYPE", nullptr);
    X11Accessibility accessibility;
    EXPECT_EQ(accessibility.injection_unavailable(), "the X server has no XTest extension");
    EXPECT_TRUE(accessibility.api_disabled());
  }
  xvfb.kill();
  xvfb.waitForFinished(5000);
  std::filesystem::remove(display_file);
}

}  // namespace
}  // namespace talvane
