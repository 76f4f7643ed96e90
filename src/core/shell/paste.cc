#include "core/shell/paste.h"

#include <array>
#include <chrono>
#include <memory>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "core/base/text.h"
#include "core/log/log.h"
#include "core/shell/accessibility_check.h"
#include "core/shell/paste_key_code.h"
#include "core/shell/waits.h"
#include "platform/key_events.h"

namespace talvane {
namespace {

constexpr std::uint64_t kCommandFlag = 0x100000;

// Control goes up first, so that a Control still held (the default hotkey, the right one)
// cannot turn the paste into Ctrl+Cmd+V.
constexpr SyntheticKey kControlUp{62, false, 0};
constexpr SyntheticKey kCommandDown{55, true, kCommandFlag};
constexpr SyntheticKey kCommandUp{55, false, 0};

// "key code", not "keystroke": a keystroke of "v" would go through the layout again.
std::string system_events_paste(std::uint16_t v_key) {
  return fmt::format("tell application \"System Events\" to key code {} using command down", v_key);
}

// The body of an AppleScript string literal: backslashes first, then double quotes.
std::string applescript_escaped(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    if (c == '\\' || c == '"')
      escaped.push_back('\\');
    escaped.push_back(c);
  }
  return escaped;
}

std::string ghostty_script(std::string_view text) {
  return fmt::format(
      "tell application \"Ghostty\"\n"
      "activate\n"
      "set term to focused terminal of selected tab of front window\n"
      "input text \"{}\" to term\n"
      "end tell",
      applescript_escaped(text));
}

// Where the focus is now, asked on the main thread.
Focus focus_now(const Desktop& desktop, std::int32_t pid) {
  Focus focus = Focus::Other;
  desktop.main_queue.run_sync([&] { focus = desktop.workspace.focus(pid); });
  return focus;
}

std::string focused_name_now(const Desktop& desktop) {
  std::string name;
  desktop.main_queue.run_sync([&] { name = desktop.workspace.focused_name(); });
  return name;
}

bool run_applescript_on_main(const Desktop& desktop, const std::string& source) {
  bool ran = false;
  desktop.main_queue.run_sync([&] { ran = run_applescript(desktop.scripts, source); });
  return ran;
}

// The paste keys, made ahead of posting: Control up, Command down, V down, V up, Command up.
// A key that could not be made is null.
struct PasteKeys {
  std::unique_ptr<KeyEventSource> source;
  std::array<std::unique_ptr<PostableKeyEvent>, 5> events;
};

// Made on the main thread: on macOS making a keyboard event reads the keyboard layout, which
// the system allows there only, as does the input source call that finds the V. Posting them
// needs no particular thread.
PasteKeys make_paste_keys(const Desktop& desktop) {
  PasteKeys keys;
  desktop.main_queue.run_sync([&] {
    const std::uint16_t v_key = desktop.key_events.paste_key_code();
    keys.source = desktop.key_events.create_source();
    if (!keys.source)
      return;
    const SyntheticKey order[] = {kControlUp,
                                  kCommandDown,
                                  {v_key, true, kCommandFlag},
                                  {v_key, false, kCommandFlag},
                                  kCommandUp};
    for (std::size_t i = 0; i < keys.events.size(); ++i)
      keys.events[i] = keys.source->make_event(order[i]);
  });
  return keys;
}

// True when the event was made and the system took it. Posted once, to the system-wide tap
// (see PostableKeyEvent).
bool post_key(const std::unique_ptr<PostableKeyEvent>& event) {
  return event && event->post_to_system();
}

// True when the paste chord went out: its modifier and its key both pressed. A key that
// could not be made is skipped, its wait kept.
bool post_paste_keys(const PasteKeys& keys) {
  post_key(keys.events[0]);
  std::this_thread::sleep_for(kAfterControlUp);
  const bool modifier_down = post_key(keys.events[1]);
  std::this_thread::sleep_for(kBetweenPasteKeys);
  // Without its modifier the V would type a letter into the document instead of pasting.
  const bool key_down = modifier_down && post_key(keys.events[2]);
  std::this_thread::sleep_for(kBetweenPasteKeys);
  if (modifier_down)
    post_key(keys.events[3]);
  std::this_thread::sleep_for(kBetweenPasteKeys);
  post_key(keys.events[4]);
  return key_down;
}

void log_copied_only(std::string_view in_front, std::string_view target) {
  logger(kLogPaste)->warn("{} has the focus instead of {}; copied only", escaped_quoted(in_front),
                          escaped_quoted(target));
}

}  // namespace

bool paste_may_go_out(std::int32_t target_pid, Focus focus) {
  return target_pid <= 0 || focus != Focus::Other;
}

void remember_frontmost(Workspace& workspace) {
  const auto front = workspace.frontmost();
  if (!front)
    return;
  if (front->pid == workspace.own_pid()) {
    logger(kLogPaste)->warn("frontmost is Talvane itself; keeping previous pid={}",
                            TARGET_PID.load());
    return;
  }
  TARGET_PID.store(front->pid);
  TARGET_NAME.set(front->name);
  logger(kLogPaste)->info("frontmost pid={} {}", front->pid, front->name);
}

void wait_for_focus_to_leave(const Desktop& desktop) {
  const std::int32_t pid = TARGET_PID.load();
  if (!wait_until_settled(kBeforeDelivery,
                          [&] { return focus_now(desktop, pid) != Focus::Self; })) {
    logger(kLogPaste)->debug("focus still here after {} ms; delivering anyway",
                             kBeforeDelivery.count());
  }
}

Result<bool> paste_text(const Desktop& desktop, const std::string& text, ReleaseBudget* budget) {
  const auto log = logger(kLogPaste);
  BudgetLaps laps(budget);
  // The transcript stays on the clipboard whatever happens next.
  if (Status copied = desktop.clipboard.set_text(text); !copied.ok()) {
    return std::move(copied).error();
  }
  // A paste before the clipboard holds the text would insert what was there before, or nothing.
  if (!wait_until_settled(kAfterClipboard, [&] { return desktop.clipboard.holds_last_text(); })) {
    log->warn("clipboard does not hold the text after {} ms; no paste", kAfterClipboard.count());
    return false;
  }
  laps.charge(&ReleaseBudget::clipboard);

  const std::int32_t pid = TARGET_PID.load();
  const std::string name = TARGET_NAME.get();
  // One visit to the main thread, where the Accessibility API and the workspace belong: whether
  // the API answers, then whether the target is in front already, and its activation.
  bool ax_disabled = true;
  bool was_in_front = false;
  bool running = false;
  desktop.main_queue.run_sync([&] {
    ax_disabled = ax_api_disabled(desktop.accessibility);
    if (ax_disabled || pid <= 0)
      return;
    was_in_front = desktop.workspace.focus(pid) == Focus::Target;
    running = activate_pid(desktop.workspace, pid);
  });
  if (ax_disabled) {
    log->warn("Accessibility API disabled; copied only");
    return false;
  }

  if (pid > 0) {
    // Whatever is in front now is not where the user dictated to.
    if (!running) {
      log->warn("target has gone; copied only");
      return false;
    }
    // Activation takes effect later; keys sent before would land where the focus still is.
    Focus focus = Focus::Target;
    bool in_front = was_in_front;
    if (!was_in_front) {
      in_front = wait_until_settled(kAfterActivation, [&] {
        focus = focus_now(desktop, pid);
        return focus == Focus::Target;
      });
      // A window that takes the focus straight back from the activated target has it again
      // by now.
      if (in_front) {
        std::this_thread::sleep_for(kActivatedFocusHold);
        focus = focus_now(desktop, pid);
      }
    }
    // On macOS 14 and later an application that is not active cannot activate another, so
    // this is where the user switched applications while the text was on its way.
    if (!paste_may_go_out(pid, focus)) {
      log_copied_only(focused_name_now(desktop), name);
      return false;
    }
    if (!in_front)
      log->warn("pid={} not in front after {} ms; pasting anyway", pid, kAfterActivation.count());
  }

  laps.charge(&ReleaseBudget::focus);

  if (desktop.scripts.available()) {
    // The layout is read on the main thread, where the system's input source calls belong.
    std::uint16_t v_key = kVKeyCode;
    desktop.main_queue.run_sync([&] { v_key = desktop.key_events.paste_key_code(); });
    laps.charge(&ReleaseBudget::key_setup);
    if (fold_ascii_lower(name) == "ghostty") {
      if (run_applescript_on_main(desktop, ghostty_script(text))) {
        laps.charge(&ReleaseBudget::keys);
        laps.close_total();
        log->info("inserted via Ghostty AppleScript pid={}", pid);
        return true;
      }
    }
    if (run_applescript_on_main(desktop, system_events_paste(v_key))) {
      laps.charge(&ReleaseBudget::keys);
      laps.close_total();
      log->info("pasted via System Events keystroke pid={} {}", pid, name);
      return true;
    }
    laps.charge(&ReleaseBudget::keys);
    log->warn("AppleScript paste failed; posting Cmd+V to pid={}", pid);
  } else {
    // No scripting on this platform: key events are the ordinary way, not a fallback. Which
    // keys paste there is the platform's choice, and its own log line names them.
    log->info("posting the paste keys to pid={}", pid);
  }

  PasteKeys keys = make_paste_keys(desktop);
  if (!keys.source)
    return Error("CGEventSourceCreate failed");
  laps.charge(&ReleaseBudget::key_setup);
  const bool sent = post_paste_keys(keys);
  laps.charge(&ReleaseBudget::keys);
  laps.close_total();
  for (auto& event : keys.events)
    event.reset();
  keys.source.reset();
  std::this_thread::sleep_for(kAfterPasteKeys);
  if (!sent) {
    log->warn("paste keys could not be sent; copied only");
    return false;
  }
  return true;
}

bool activate_pid(Workspace& workspace, std::int32_t pid) {
  const auto activation = workspace.activate(pid);
  if (!activation) {
    logger(kLogPaste)->warn("no running application for pid={}", pid);
    return false;
  }
  logger(kLogPaste)->info("activate pid={} {} ok={}", pid, activation->name, activation->ok);
  return true;
}

bool run_applescript(ScriptRunner& scripts, const std::string& source) {
  const auto failure = scripts.run(source);
  if (!failure)
    return true;
  if (failure->could_not_create) {
    logger(kLogPaste)->warn("NSAppleScript init failed");
  } else {
    logger(kLogPaste)->warn("NSAppleScript failed: {}", failure->message);
  }
  return false;
}

}  // namespace talvane
