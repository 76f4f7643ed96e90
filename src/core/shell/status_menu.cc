#include "core/shell/status_menu.h"

#include <algorithm>

#include "core/hotkey/key_labels.h"
#include "core/prefs/settings_form.h"

namespace talvane {
namespace {

MenuItem separator() {
  return MenuItem{.separator = true};
}

MenuItem command(std::string title, MenuAction action, std::string key_equivalent = {}) {
  return MenuItem{
      .title = std::move(title), .action = action, .key_equivalent = std::move(key_equivalent)};
}

MenuItem choice(std::string title, MenuAction action, std::string data, bool checked) {
  return MenuItem{.title = std::move(title),
                  .action = action,
                  .data = std::move(data),
                  .checkable = true,
                  .checked = checked};
}

}  // namespace

std::string hold_title(std::string_view hotkey_label) {
  return "Hold " + std::string(hotkey_label);
}

std::vector<MenuItem> status_menu_items(std::string_view hotkey_label) {
  return {
      MenuItem{.title = hold_title(hotkey_label), .enabled = false},
      separator(),
      MenuItem{.title = "Shortcut", .submenu = MenuId::Shortcut},
      MenuItem{.title = "Microphone", .submenu = MenuId::Microphone},
      separator(),
      command("Retry Last Recording", MenuAction::RetryLastRecording),
      command("Paste Last Text", MenuAction::PasteLastText),
      command("Delete Saved Recordings", MenuAction::DeleteSavedRecordings),
      separator(),
      command("Settings…", MenuAction::ShowSettings, ","),
      command("Check for Updates…", MenuAction::CheckForUpdates),
      command("Open Logs", MenuAction::OpenLogs),
      command("About Talvane", MenuAction::ShowAbout),
      separator(),
      command("Quit", MenuAction::Quit, "q"),
  };
}

std::vector<MenuItem> shortcut_menu_items(Hotkey current) {
  std::vector<MenuItem> items;
  items.reserve(kHotkeys.size());
  for (const HotkeyInfo& hotkey : kHotkeys) {
    if (offered(hotkey.key) || hotkey.key == current)
      items.push_back(choice(std::string(shown_label(hotkey.key)), MenuAction::PickShortcut,
                             std::string(hotkey.name), hotkey.key == current));
  }
  return items;
}

std::vector<MenuItem> mic_menu_items(const std::vector<std::string>& input_names,
                                     std::string_view mic_name) {
  std::vector<MenuItem> items;
  items.reserve(input_names.size() + 2);
  items.push_back(choice(std::string(kSystemDefaultMicrophone), MenuAction::PickMicrophone, "",
                         mic_name.empty()));
  for (const std::string& name : input_names)
    items.push_back(choice(name, MenuAction::PickMicrophone, name, name == mic_name));
  const bool present =
      std::find(input_names.begin(), input_names.end(), mic_name) != input_names.end();
  if (!mic_name.empty() && !present) {
    items.push_back(
        choice(std::string(mic_name), MenuAction::PickMicrophone, std::string(mic_name), true));
  }
  return items;
}

}  // namespace talvane
