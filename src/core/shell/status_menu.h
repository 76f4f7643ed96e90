// The status menu as a plain model: what each item says and does, for a tray view to show.
// Items carry what they stand for (a hotkey's configuration name, a device name) as data, so
// nothing is ever recognised by its title.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/hotkey/hotkey.h"

namespace talvane {

enum class MenuId : std::uint8_t { Status, Shortcut, Microphone };

enum class MenuAction : std::uint8_t {
  None,
  PickShortcut,    // data: the hotkey's configuration name
  PickMicrophone,  // data: the device name, empty for the system default
  RetryLastRecording,
  PasteLastText,
  DeleteSavedRecordings,
  ShowSettings,
  OpenLogs,
  ShowAbout,
  CheckForUpdates,
  Quit,
};

struct MenuItem {
  bool separator = false;
  std::string title{};  // shown as it is: views escape their own mnemonic marks
  MenuAction action = MenuAction::None;
  std::string data{};
  // A letter or sign pressed with the platform's command key ("," or "q"); empty for none.
  std::string key_equivalent{};
  bool enabled = true;
  bool checkable = false;
  bool checked = false;
  // Whether the item opens the Shortcut or the Microphone submenu; Status for none.
  MenuId submenu = MenuId::Status;

  friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

inline constexpr std::string_view kTrayToolTip = "Talvane";

// "Hold {label}": the status menu's first item.
std::string hold_title(std::string_view hotkey_label);

// The fifteen items of the status menu, in order.
std::vector<MenuItem> status_menu_items(std::string_view hotkey_label);

// The hotkeys this platform offers, in their fixed order and with its labels, the current one
// checked (and listed even when the platform does not offer it).
std::vector<MenuItem> shortcut_menu_items(Hotkey current);

// "System default", then every present input device in the system's order (duplicates kept).
// The item whose name is `mic_name` is checked; a configured name that matches no present
// device is added at the end, checked, so the choice stays visible and is kept.
std::vector<MenuItem> mic_menu_items(const std::vector<std::string>& input_names,
                                     std::string_view mic_name);

}  // namespace talvane
