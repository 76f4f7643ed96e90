#include "core/dictation/hold_to_talk.h"

#include <atomic>
#include <utility>

#include "core/config/config.h"
#include "core/dictation/busy.h"
#include "core/dictation/hold_state.h"
#include "core/hotkey/hotkey.h"
#include "core/log/log.h"
#include "core/shell/paste.h"
#include "core/shell/show_later.h"

namespace talvane {
namespace {

bool is_modifier_key(std::uint16_t key_code) {
  return key_code >= kFirstModifierKeyCode && key_code <= kLastModifierKeyCode;
}

bool hotkey_down(Hotkey hotkey, const KeyboardEvent& event, bool held) {
  const HotkeyInfo& bits = info(hotkey);
  const std::uint64_t flags = event.modifier_flags;
  if (hotkey == Hotkey::Fn) {
    const bool function_flag = (flags & bits.family_flag) != 0;
    if (event.type == kEventFlagsChanged) {
      return function_flag && (held || event.key_code == bits.key_code);
    }
    // Arrow and function keys carry the Function flag too: on a key-down it only keeps a hold.
    return held && function_flag;
  }
  if ((flags & bits.own_bit) != 0)
    return true;
  if ((flags & bits.family_flag) == 0)
    return false;
  // A family flag that no device bit explains is taken for the hotkey; one explained by the
  // other side's key is not.
  return (flags & bits.other_bit) == 0;
}

}  // namespace

void handle_event(const KeyboardEvent& event, const CmdSender& sender, Workspace& workspace) {
  if (event.type != kEventKeyDown && event.type != kEventFlagsChanged)
    return;
  const Hotkey hotkey = HOTKEY.get();
  const bool held = KEY_HELD.load(std::memory_order_acquire);
  const bool down = hotkey_down(hotkey, event, held);

  if (event.type == kEventKeyDown && held && !event.is_repeat && !is_modifier_key(event.key_code)) {
    // The modifier is being used for a shortcut, not for speech.
    logger(kLogShell)->info("cancel; other key {}", event.key_code);
    if (!HOLD_CANCELLED.exchange(true, std::memory_order_acq_rel))
      sender.send(Cmd::Cancel);
    return;
  }

  if (!down)
    PRESS_DECLINED.store(false, std::memory_order_release);

  if (down && !held) {
    // A declined press is answered once: its auto-repeats and the keys typed while it is down
    // come here again.
    if (PRESS_DECLINED.load(std::memory_order_acquire))
      return;
    if (!begin_hold(sender, workspace))
      PRESS_DECLINED.store(true, std::memory_order_release);
  } else if (!down && held) {
    end_hold(sender);
  }
}

bool begin_hold(const CmdSender& sender, Workspace& workspace) {
  if (!is_configured(load_or_default())) {
    show_later(true);
    return false;
  }
  if (tell_if_worker_busy()) {
    logger(kLogShell)->info("busy; recording not taken");
    return false;
  }
  remember_frontmost(workspace);
  HOLD_CANCELLED.store(false, std::memory_order_release);
  KEY_HELD.store(true, std::memory_order_release);
  sender.send(Cmd::Start);
  return true;
}

void end_hold(const CmdSender& sender) {
  KEY_HELD.store(false, std::memory_order_release);
  if (!HOLD_CANCELLED.exchange(false, std::memory_order_acq_rel))
    sender.send(Cmd::Stop);
}

void install_hotkey(KeyMonitor& monitor, CmdSender sender, Workspace& workspace) {
  monitor.install([sender = std::move(sender), &workspace](const KeyboardEvent& event) {
    handle_event(event, sender, workspace);
  });
}

void end_hold_for_new_hotkey() {
  if (KEY_HELD.exchange(false, std::memory_order_acq_rel)) {
    if (const auto sender = CMD_TX.get())
      sender->send(Cmd::Cancel);
  }
  HOLD_CANCELLED.store(false, std::memory_order_release);
  PRESS_DECLINED.store(false, std::memory_order_release);
}

}  // namespace talvane
