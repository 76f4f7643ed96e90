// The Wayland session's pieces that need no compositor: sway's tree, the paths a session
// offers, and the paste keys and clipboard as the programs that carry them are asked to run.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_program_runner.h"
#include "fakes/timeline.h"
#include "platform/linux/clipboard_wl_copy.h"
#include "platform/linux/key_events_remote_desktop.h"
#include "platform/linux/key_events_wtype.h"
#include "platform/linux/sway_tree.h"
#include "platform/linux/wayland_paths.h"
#include "platform/linux/workspace_wayland.h"

namespace talvane {
namespace {

// A trimmed `swaymsg -r -t get_tree`: an output and a workspace (both focusable containers with
// no pid) holding a tiled foot and a floating X11 window. `%FOOT%` and `%X11%` say which is
// focused.
std::string tree(bool foot_focused, bool x11_focused) {
  // The two windows sit in different lists, foot in the workspace's "nodes" and the X11 window in
  // its "floating_nodes", so a search that walks only one of them fails a case below. The X11
  // window has a null app_id and carries its names in "window_properties" instead.
  std::string text = R"({"id": 1, "type": "root", "focused": false, "nodes": [
    {"id": 3, "type": "output", "focused": false, "nodes": [
      {"id": 4, "type": "workspace", "focused": %WS%, "nodes": [
        {"id": 5, "type": "con", "focused": %FOOT%, "pid": 501, "app_id": "foot",
         "nodes": [], "floating_nodes": []}],
       "floating_nodes": [
        {"id": 7, "type": "floating_con", "focused": %X11%, "pid": 702, "app_id": null,
         "window_properties": {"class": "XTerm", "instance": "xterm"}, "nodes": []}]}]}]})";
  // Replaces the first occurrence only, so each placeholder appears once in the text. A key that
  // is not there makes find return npos, and replace then throws std::out_of_range. The values go
  // in unquoted because JSON booleans are bare words.
  const auto put = [&text](const std::string& key, bool value) {
    text.replace(text.find(key), key.size(), value ? "true" : "false");
  };
  // The workspace takes the focus when neither window has it, so tree(false, false) still has a
  // focused node, but one that is no window.
  put("%WS%", !foot_focused && !x11_focused);
  put("%FOOT%", foot_focused);
  put("%X11%", x11_focused);
  return text;
}

// A tree whose focused window is `window` (a node's JSON), floating beside an unfocused foot.
std::string tree_focusing(const std::string& window) {
  // The window's JSON is spliced in as it stands, so it must be one complete object and must carry
  // "focused": true itself: everything around it is unfocused. The tail after it closes
  // floating_nodes, the workspace, the output's list, the output, the root's list and the root, in
  // that order.
  return R"({"id": 1, "type": "root", "focused": false, "nodes": [
    {"id": 3, "type": "output", "focused": false, "nodes": [
      {"id": 4, "type": "workspace", "focused": false, "nodes": [
        {"id": 5, "type": "con", "focused": false, "pid": 501, "app_id": "foot",
         "nodes": [], "floating_nodes": []}],
       "floating_nodes": [)" +
         window + "]}]}]}";
}

// An X11 window that does not say its pid: sway reports pid 0.
std::string window_without_pid(const std::string& x11_class) {
  // The class is pasted in without escaping, so it must hold no quote or backslash. The instance
  // is the same for every class, which leaves the class as the only difference between two such
  // windows.
  return R"({"id": 9, "type": "floating_con", "focused": true, "pid": 0, "app_id": null,
    "window_properties": {"class": ")" +
         x11_class + R"(", "instance": "no-pid"}, "nodes": []})";
}

TEST(SwayTreeTest, FindsTheFocusedWindowWhereverItIs) {
  struct Case {
    const char* name;
    std::string json;
    std::optional<SwayWindow> expected;
  };
  // The expected values are con_id, pid, app_id and X11 class. An absent class is an empty string,
  // not a failure, and pid 0 is passed on as it is. Text that does not parse and a tree with no
  // focused window both give nullopt, so a caller cannot tell them apart.
  const Case cases[] = {
      {"a tiled Wayland window", tree(true, false), SwayWindow{5, 501, "foot", ""}},
      {"a floating X11 window: its instance stands for the app_id", tree(false, true),
       SwayWindow{7, 702, "xterm", "XTerm"}},
      {"an X11 window without a pid is still a window",
       tree_focusing(window_without_pid("Xmessage")), SwayWindow{9, 0, "no-pid", "Xmessage"}},
      {"an empty workspace has the focus", tree(false, false), std::nullopt},
      {"not JSON", "swaymsg: unable to connect", std::nullopt},
      {"JSON without a tree", "[1, 2]", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = focused_sway_window(c.json);
    // Must be an ASSERT: it ends the test on a mismatch, so past the check for an empty result
    // below both optionals are known to hold a window.
    ASSERT_EQ(found.has_value(), c.expected.has_value());
    if (!found)
      continue;
    EXPECT_EQ(found->con_id, c.expected->con_id);
    EXPECT_EQ(found->pid, c.expected->pid);
    EXPECT_EQ(found->app_id, c.expected->app_id);
    EXPECT_EQ(found->x11_class, c.expected->x11_class);
  }
}

// Each row gives what the session offers and what must follow. Pasting needs the virtual keyboard
// protocol together with wtype, or else the portal. Copying takes the focus when wl-clipboard is
// there but data control is not; without wl-clipboard nothing copies, so that answer is false
// again.
TEST(WaylandPathsTest, TheCompositorsGlobalsAndTheProgramsDecideWhatWorks) {
  struct Case {
    const char* name;
    std::set<std::string> globals;
    bool wtype;
    bool wl_clipboard;
    bool remote_desktop;
    bool can_paste;
    bool copy_takes_focus;
    // How many lines wayland_missing returns: one when wtype cannot type, even if the portal
    // pastes instead, and one when the clipboard lacks data control or wl-clipboard. The
    // GNOME-like rows lack both halves, so they expect 2.
    std::size_t missing;
  };
  const std::set<std::string> wlroots = {"wl_seat", "zwp_virtual_keyboard_manager_v1",
                                         "zwlr_data_control_manager_v1"};
  const Case cases[] = {
      {"wlroots with both programs", wlroots, true, true, false, true, false, 0},
      {"the newer data-control name",
       {"zwp_virtual_keyboard_manager_v1", "ext_data_control_manager_v1"},
       true,
       true,
       false,
       true,
       false,
       0},
      {"no wtype", wlroots, false, true, false, false, false, 1},
      {"no wtype, the RemoteDesktop portal pastes", wlroots, false, true, true, true, false, 1},
      {"wtype types, the portal beside it is not needed", wlroots, true, true, true, true, false,
       0},
      {"no wl-clipboard", wlroots, true, false, false, true, false, 1},
      {"a compositor with neither protocol: wl-copy's own window",
       {"wl_seat"},
       true,
       true,
       false,
       false,
       true,
       2},
      {"GNOME-like: neither protocol, the portal pastes",
       {"wl_seat"},
       false,
       true,
       true,
       true,
       true,
       2},
      {"GNOME-like without wl-clipboard: nothing copies for a background program",
       {"wl_seat"},
       false,
       false,
       true,
       true,
       false,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The last argument stands for sway being there to name the focused window. Held at true, it
    // keeps the line about sway out of every row's count; the case with nothing at all, further
    // down, covers false.
    WaylandPaths paths = wayland_paths(c.globals, c.wtype, c.wl_clipboard, true);
    // The portal is not an argument of wayland_paths but is set on its result, so can_paste() and
    // wayland_missing() have to take it into account when they are called.
    paths.remote_desktop_portal = c.remote_desktop;
    EXPECT_EQ(paths.can_paste(), c.can_paste);
    EXPECT_EQ(paths.copy_takes_focus(), c.copy_takes_focus);
    const auto missing = wayland_missing(paths);
    EXPECT_EQ(missing.size(), c.missing);
    // The window explains the portal's dialog exactly when the portal is the paste path.
    const bool explains_portal =
        !missing.empty() && missing[0].find("RemoteDesktop portal") != std::string::npos;
    // With wtype typing, a portal that is also offered must not be mentioned. The paste line is
    // looked for at index 0, so it has to stay ahead of the clipboard's line.
    EXPECT_EQ(explains_portal, c.remote_desktop && !paths.can_type());
    // Without data control the user learns that the clipboard costs a moment of focus, or
    // what to install to have it at all.
    const char* clipboard_says = paths.data_control   ? nullptr
                                 : paths.wl_clipboard ? "takes the keyboard focus"
                                                      : "install wl-clipboard";
    // The null check comes first in the lambda because std::string::find must not be given a null
    // pointer. With data control there is no phrase to look for, and both sides of the comparison
    // below are false.
    const bool said = std::any_of(missing.begin(), missing.end(), [&](const std::string& line) {
      return clipboard_says != nullptr && line.find(clipboard_says) != std::string::npos;
    });
    EXPECT_EQ(said, clipboard_says != nullptr);
  }
  // Whether the desktop asks once depends on its portal keeping the permission; KDE Plasma's
  // does not ask a program outside a sandbox at all.
  const struct {
    bool remembers;
    bool kde_plasma;
    const char* ending;
  } asking[] = {
      {true, false, "in the dialog the desktop shows; it asks once."},
      {false, false,
       "in the dialog the desktop shows; this desktop's portal keeps no "
       "permission, so it asks at every start."},
      {false, true,
       "lets Talvane control the keyboard without asking and says so in a "
       "notification at each start."},
  };
  for (const auto& a : asking) {
    // With no globals and no programs the portal is the only way to paste, so the first missing
    // line is the one that describes its dialog. Only the ending is compared, which leaves the
    // start of the sentence free to change.
    WaylandPaths portal_only = wayland_paths({}, false, false, true);
    portal_only.remote_desktop_portal = true;
    portal_only.remote_desktop_remembers = a.remembers;
    portal_only.kde_plasma = a.kde_plasma;
    const auto missing = wayland_missing(portal_only);
    ASSERT_FALSE(missing.empty());
    EXPECT_TRUE(missing[0].ends_with(a.ending)) << missing[0];
  }
  WaylandPaths none = wayland_paths({}, false, false, false);
  // The whole line is compared, so a change to its wording has to be made here as well.
  EXPECT_EQ(wayland_paths_line(none),
            "Wayland session: paste keys by virtual keyboard no (wtype no); clipboard by data "
            "control no (wl-copy no); focused window from sway no; GlobalShortcuts portal no; "
            "RemoteDesktop portal no; paste by nothing (copy only); hold-to-talk by commands "
            "bound in the compositor");
  // Without sway the user learns where the text goes.
  EXPECT_EQ(wayland_missing(none).size(), 3u);
  // The same object goes on with both portals set, so the count of three above has to be taken
  // before this point. Only the portal answers and the two chosen paths change in the line.
  none.global_shortcuts_portal = true;
  none.remote_desktop_portal = true;
  EXPECT_EQ(wayland_paths_line(none),
            "Wayland session: paste keys by virtual keyboard no (wtype no); clipboard by data "
            "control no (wl-copy no); focused window from sway no; GlobalShortcuts portal yes; "
            "RemoteDesktop portal yes; paste by the RemoteDesktop portal; hold-to-talk by the "
            "GlobalShortcuts portal");
}

TEST(WaylandPathsTest, TheDesktopIsFoundInXdgCurrentDesktopsList) {
  const struct {
    const char* list;
    bool kde;
  } cases[] = {
      {"KDE", true},         {"kde", true}, {"ubuntu:GNOME", false}, {"X-Generic:KDE", true},
      {"KDE-Plasma", false}, {"", false},   {":KDE:", true},         {"GNOME:", false},
  };
  // The list is split at colons and whole entries are compared without regard to case: "kde"
  // matches, "KDE-Plasma" does not, and the empty entries in ":KDE:" do no harm.
  for (const auto& c : cases)
    EXPECT_EQ(desktop_listed(c.list, "KDE"), c.kde) << c.list;
}

TEST(RemoteDesktopChordTest, ModifiersGoDownFirstAndUpLastInReverse) {
  struct Case {
    const char* name;
    PasteChord chord;
    std::vector<std::pair<int, bool>> keysyms;
  };
  // X11 keysyms. In decimal, 0xffe3 is 65507 and 0x76 is 118, the numbers the RemoteDesktop portal
  // test expects for Ctrl+V. The V stays the lowercase keysym even in the chord that holds Shift.
  constexpr int kControlL = 0xffe3, kShiftL = 0xffe1, kInsert = 0xff63, kV = 0x76;
  const Case cases[] = {
      {"Ctrl+V",
       PasteChord::CtrlV,
       {{kControlL, true}, {kV, true}, {kV, false}, {kControlL, false}}},
      {"a terminal's Ctrl+Shift+V",
       PasteChord::CtrlShiftV,
       {{kControlL, true},
        {kShiftL, true},
        {kV, true},
        {kV, false},
        {kShiftL, false},
        {kControlL, false}}},
      {"xterm's Shift+Insert",
       PasteChord::ShiftInsert,
       {{kShiftL, true}, {kInsert, true}, {kInsert, false}, {kShiftL, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Collected in the order given, so one comparison covers the keys, their direction and their
    // sequence. For Ctrl+Shift+V that is six events, with V pressed and released while both
    // modifiers are down.
    std::vector<std::pair<int, bool>> got;
    for (const KeysymEvent& event : chord_keysyms(c.chord))
      got.emplace_back(event.keysym, event.pressed);
    EXPECT_EQ(got, c.keysyms);
  }
}

class WaylandDelivery : public ::testing::Test {
 protected:
  // The variable is what makes the workspace ask sway. No socket has to exist at that path, since
  // swaymsg is answered by the fake runner. TearDown removes the variable so that it does not
  // reach the tests that run afterwards.
  void SetUp() override { ::setenv("SWAYSOCK", "/run/user/1/sway-ipc.sock", 1); }
  void TearDown() override { ::unsetenv("SWAYSOCK"); }

  // sway answers get_tree with `json`.
  void sway_tree(const std::string& json) { programs_.answer("swaymsg", {0, false, json, ""}); }

  // The paste sequence as delivery posts it: Command down, V down and up, Command up.
  bool paste(KeyEvents& events) {
    auto source = events.create_source();
    bool sent = true;
    for (const SyntheticKey key : {SyntheticKey{55, true, 0x100000}, SyntheticKey{9, true, 0},
                                   SyntheticKey{9, false, 0}, SyntheticKey{55, false, 0}}) {
      const auto event = source->make_event(key);
      // `sent` stands last so that a failure does not stop the sequence: the remaining events are
      // still made and posted, the modifier's release among them, while the result stays false. An
      // event that could not be made counts as a failure too.
      sent = event != nullptr && event->post_to_system() && sent;
    }
    return sent;
  }

  // Declared before the runner, which is built with a reference to it; members are initialised in
  // the order of their declaration.
  testing::Timeline timeline_;
  testing::FakeProgramRunner programs_{timeline_};
};

TEST_F(WaylandDelivery, ThePasteChordIsTheFocusedWindowsAndGoesOutInOneRun) {
  struct Case {
    const char* name;
    std::string tree;
    std::string wtype;
  };
  const Case cases[] = {
      {"a terminal keeps its own chord", tree(true, false),
       "run: wtype -M ctrl -M shift -k v -m shift -m ctrl"},
      {"xterm pastes with Shift+Insert", tree(false, true),
       "run: wtype -M shift -k Insert -m shift"},
      {"no window known: Ctrl+V", "", "run: wtype -M ctrl -k v -m ctrl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The timeline is shared by all rows, so an earlier row's wtype run would otherwise be counted
    // in this one.
    timeline_.clear();
    sway_tree(c.tree);
    // A new workspace for each row, so that no window remembered from the row before can decide
    // the chord.
    WaylandWorkspace workspace(programs_);
    WtypeKeyEvents events(programs_, workspace);
    EXPECT_TRUE(paste(events));
    // Comparing the full list also proves the number of runs: the four posted events end in
    // exactly one wtype command. The prefix leaves the swaymsg queries out.
    EXPECT_EQ(timeline_.events("run: wtype"), std::vector<std::string>{c.wtype});
  }
}

TEST_F(WaylandDelivery, APasteThatWtypeCouldNotTypeIsNotReportedAsSent) {
  sway_tree(tree(true, false));
  WaylandWorkspace workspace(programs_);
  WtypeKeyEvents events(programs_, workspace);
  // Two different failures must both reach the caller: here wtype runs and exits with an error,
  // and below it cannot be started at all.
  programs_.answer("wtype", {1, false, "", "Compositor does not support the virtual keyboard"});
  EXPECT_FALSE(paste(events));
  programs_.fail_to_start("wtype", "No such file or directory");
  EXPECT_FALSE(paste(events));
}

TEST_F(WaylandDelivery, TheTargetWindowIsBroughtBackByItsOwnContainer) {
  sway_tree(tree(true, false));
  WaylandWorkspace workspace(programs_);
  ASSERT_TRUE(workspace.knows_focus());
  // The order matters from here on: frontmost() is the call that remembers the window, and focus()
  // and activate() then work from its pid. Here that is pid 501 in container 5.
  const auto front = workspace.frontmost();
  ASSERT_TRUE(front.has_value());
  EXPECT_EQ(front->pid, 501);
  EXPECT_EQ(front->name, "foot");
  EXPECT_EQ(workspace.focus(501), Focus::Target);

  // Another window has the focus now; the remembered one is asked for by its container.
  sway_tree(tree(false, true));
  EXPECT_EQ(workspace.focus(501), Focus::Other);
  // Drops the tree queries made so far, so the check below shows that activate() runs a single
  // command, with the container id it already had.
  timeline_.clear();
  EXPECT_TRUE(workspace.activate(501).has_value());
  EXPECT_EQ(timeline_.events(), std::vector<std::string>{"run: swaymsg [con_id=5] focus"});
  // sway fails the command when the window has gone.
  programs_.answer("swaymsg", {2, false, "", "No matching node."});
  EXPECT_FALSE(workspace.activate(501).has_value());
}

TEST_F(WaylandDelivery, AWindowWithoutAPidIsKnownNotToBeTheTargetsOnlyByAnotherApplication) {
  struct Case {
    const char* name;
    std::string target_tree;  // in front when the target is remembered
    std::int32_t target_pid;  // asked for at the paste
    std::string focused_window;
    // Other is a firm statement that the focus is elsewhere; Unknown means that the names cannot
    // settle it.
    Focus expected;
  };
  const std::string foot = tree(true, false);   // a Wayland window: app_id "foot"
  const std::string xterm = tree(false, true);  // an X11 window: class "XTerm"
  // Without a pid only names are left to compare. Xmessage against foot differs, so the answer is
  // Other. XTerm against XTerm stays Unknown although the instances differ ("no-pid" and "xterm"),
  // because the class is shared. Unknown is also the answer when either side has no name, or when
  // the pid asked for is not the remembered one: with foot remembered as 501, its name says
  // nothing about 777.
  const Case cases[] = {
      {"another application's X11 window", foot, 501, window_without_pid("Xmessage"), Focus::Other},
      {"another X11 class than the X11 target's", xterm, 702, window_without_pid("Xmessage"),
       Focus::Other},
      {"the target's own class: it may be the target's", xterm, 702, window_without_pid("XTerm"),
       Focus::Unknown},
      {"only the letter case differs", foot, 501, window_without_pid("Foot"), Focus::Unknown},
      {"a window that names no application", foot, 501,
       R"({"id": 9, "type": "floating_con", "focused": true, "pid": 0, "app_id": null,
          "nodes": []})",
       Focus::Unknown},
      {"a target remembered by a window that names no application",
       tree_focusing(R"({"id": 8, "type": "floating_con", "focused": true, "pid": 801,
                         "app_id": null, "nodes": []})"),
       801, window_without_pid("Xmessage"), Focus::Unknown},
      {"no target remembered", foot, 0, window_without_pid("Xmessage"), Focus::Unknown},
      {"a target other than the remembered one", foot, 777, window_without_pid("Xmessage"),
       Focus::Unknown},
      {"a container, not a window, has the focus", foot, 501,
       R"({"id": 9, "type": "floating_con", "focused": true, "layout": "splith",
          "nodes": [{"id": 10, "type": "con", "focused": false, "pid": 0, "app_id": null,
                     "window_properties": {"class": "Xmessage"}, "nodes": []}]})",
       Focus::Unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WaylandWorkspace workspace(programs_);
    sway_tree(c.target_tree);
    // Called for its effect as much as its answer: it remembers the target before the tree
    // changes. A window with no name at all, like the one with pid 801, still has to be returned.
    ASSERT_TRUE(workspace.frontmost().has_value());
    sway_tree(tree_focusing(c.focused_window));
    EXPECT_EQ(workspace.focus(c.target_pid), c.expected);
  }
}

TEST_F(WaylandDelivery, TheClipboardTextTravelsOnStandardInputOnly) {
  WlCopyClipboard clipboard(programs_);
  // Shell characters are in the text on purpose: it must arrive unchanged, and "secret" is the
  // marker searched for in the arguments, which other processes can see in the process list.
  const std::string text = "rm -rf / ; $(secret)";
  ASSERT_TRUE(clipboard.set_text(text).ok());
  const auto requests = programs_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].program, "wl-copy");
  EXPECT_EQ(requests[0].standard_input, text);
  for (const std::string& arg : requests[0].args)
    EXPECT_EQ(arg.find("secret"), std::string::npos) << arg;

  // holds_last_text() compares what wl-paste prints with the text last set, so only the fake's
  // answer changes from one check to the next.
  programs_.answer("wl-paste", {0, false, text, ""});
  EXPECT_TRUE(clipboard.holds_last_text());
  programs_.answer("wl-paste", {0, false, "something else", ""});
  EXPECT_FALSE(clipboard.holds_last_text());
  // A read-back that failed says nothing about the clipboard: no paste goes out over it.
  programs_.answer("wl-paste", {1, false, "", "No selection"});
  EXPECT_FALSE(clipboard.holds_last_text());
  // The output equals the text here, yet the run itself failed, so a match alone is not enough.
  programs_.answer("wl-paste", {-1, true, text, ""});
  EXPECT_FALSE(clipboard.holds_last_text());
  programs_.fail_to_start("wl-paste", "No such file or directory");
  EXPECT_FALSE(clipboard.holds_last_text());

  programs_.answer("wl-copy", {1, false, "", "Failed to connect to a Wayland server"});
  const Status failed = clipboard.set_text(text);
  // Ends the test if the copy was reported as a success, since there would be no error to read on
  // the next line.
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().outermost(), "set clipboard");
}

}  // namespace
}  // namespace talvane
