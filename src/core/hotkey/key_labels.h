// Hold-to-talk keys as the users of each platform know them. The configuration keeps the
// canonical names on every platform; only what the menus and the window show differs.
#pragma once

#include <optional>
#include <string_view>

#include "core/hotkey/hotkey.h"

namespace talvane {

// "Right Ctrl", "Left Alt", "Right Super", …
std::string_view linux_label(Hotkey key);

// The hotkey whose Linux label is exactly `label`.
std::optional<Hotkey> hotkey_by_linux_label(std::string_view label);

// The label the menus and the window show on this platform: the Linux names on Linux, the
// Mac's own elsewhere.
std::string_view shown_label(Hotkey key);

// Whether the menus and the window offer the key on this platform: Linux has no Fn key that a
// program can hear. A configured key that is not offered is still shown, so nothing is lost.
bool offered(Hotkey key);

}  // namespace talvane
