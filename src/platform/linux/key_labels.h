// Hold-to-talk keys as Linux users know them. The configuration keeps the canonical names;
// only what is shown differs.
#pragma once

#include <optional>
#include <string_view>

#include "core/hotkey/hotkey.h"

namespace talvane {

// "Right Ctrl", "Left Alt", "Right Super", …
std::string_view linux_label(Hotkey key);

// The hotkey whose Linux label is exactly `label`.
std::optional<Hotkey> hotkey_by_linux_label(std::string_view label);

}  // namespace talvane
