// The current hold-to-talk key and the state of a hold, shared by the key monitor and the menus.
#pragma once

#include <atomic>
#include <string>

#include "core/base/guarded.h"
#include "core/hotkey/hotkey.h"
#include "core/hotkey/key_labels.h"

namespace talvane {

inline Guarded<Hotkey> HOTKEY{kDefaultHotkey};
// What the menu shows for it (see shown_label).
inline Guarded<std::string> HOLD_LABEL{std::string(shown_label(kDefaultHotkey))};
// A hold is in progress: the start was sent and the release not yet seen.
inline std::atomic<bool> KEY_HELD{false};
// The hold in progress was cancelled by another key; its release sends nothing.
inline std::atomic<bool> HOLD_CANCELLED{false};
// The hotkey is down on a press that started no recording (the utility is not configured, or
// the worker is busy): the press was answered once, and its repeats and release do nothing.
inline std::atomic<bool> PRESS_DECLINED{false};

// Makes `key` current and logs "hold {label}" with its platform-neutral label. The hold flags are
// left alone.
void apply_hotkey(Hotkey key);

}  // namespace talvane
