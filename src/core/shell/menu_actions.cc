#include "core/shell/menu_actions.h"

#include <filesystem>
#include <utility>

#include "core/audio/capture.h"
#include "core/base/text.h"
#include "core/config/config.h"
#include "core/dictation/hold_state.h"
#include "core/dictation/hold_to_talk.h"
#include "core/dictation/mic_name.h"
#include "core/hotkey/hotkey.h"
#include "core/log/log.h"
#include "platform/paths.h"

namespace talvane {
namespace {

const HotkeyInfo* hotkey_named(std::string_view name) {
  for (const HotkeyInfo& hotkey : kHotkeys) {
    if (hotkey.name == name)
      return &hotkey;
  }
  return nullptr;
}

// Menu choices take effect for this run even when the file cannot be written.
void save_choice(Config config) {
  if (Status saved = save(config); !saved.ok())
    logger(kLogShell)->error("save config: {}", saved.error());
}

}  // namespace

MenuActions::MenuActions(ShellServices services) : services_(std::move(services)) {}

bool MenuActions::build() {
  logger(kLogShell)->info("building menu bar");
  fill_shortcut_menu();
  fill_mic_menu();
  services_.tray.set_items(MenuId::Status, status_menu_items(HOLD_LABEL.get()));
  services_.tray.show(std::string(kTrayToolTip),
                      TrayHandlers{[this](const MenuItem& item) { choose(item); },
                                   [this](MenuId menu) { menu_opening(menu); }});
  built_ = true;
  logger(kLogShell)->info("menu bar ready");
  return services_.tray.tray_available();
}

void MenuActions::choose(const MenuItem& item) {
  switch (item.action) {
    case MenuAction::PickShortcut:
      pick_shortcut(item.data);
      break;
    case MenuAction::PickMicrophone:
      pick_microphone(item.data);
      break;
    case MenuAction::RetryLastRecording:
      recall(RecallCommand::RetryLastRecording);
      break;
    case MenuAction::PasteLastText:
      recall(RecallCommand::PasteLastText);
      break;
    case MenuAction::DeleteSavedRecordings:
      recall(RecallCommand::DeleteSavedRecordings);
      break;
    case MenuAction::ShowSettings:
      show_settings();
      break;
    case MenuAction::OpenLogs:
      open_logs();
      break;
    case MenuAction::ShowAbout:
      show_about();
      break;
    case MenuAction::CheckForUpdates:
      if (services_.check_for_updates)
        services_.check_for_updates();
      break;
    case MenuAction::Quit:
      services_.app.quit();
      break;
    case MenuAction::None:
      break;
  }
}

void MenuActions::menu_opening(MenuId menu) {
  // Devices come and go: the list is read anew each time it may be shown. Some trays only
  // tell when the whole menu opens, others only when the submenu does.
  if (menu != MenuId::Shortcut)
    fill_mic_menu();
}

void MenuActions::pick_shortcut(std::string_view hotkey_name) {
  const HotkeyInfo* hotkey = hotkey_named(hotkey_name);
  if (hotkey == nullptr)
    return;
  apply_hotkey(hotkey->key);
  end_hold_for_new_hotkey();
  Config config = load_or_default();
  config.hotkey = std::string(hotkey->name);
  save_choice(std::move(config));
  fill_shortcut_menu();
  update_hold_title();
}

void MenuActions::pick_microphone(const std::string& name) {
  logger(kLogShell)->info("microphone {}", escaped_quoted(name));
  MIC_NAME.set(name);
  Config config = load_or_default();
  config.microphone = name;
  save_choice(std::move(config));
  fill_mic_menu();
}

void MenuActions::recall(RecallCommand command) {
  if (services_.recall)
    services_.recall(command);
}

void MenuActions::show_settings() {
  services_.show_settings_window(!is_configured(load_or_default()));
}

void MenuActions::open_logs() {
  const std::filesystem::path file = log_file_path();
  std::error_code error;
  // A log that is not there yet opens nothing rather than the desktop's complaint.
  if (std::filesystem::exists(file, error))
    services_.app.open_file(file);
}

void MenuActions::show_about() {
  services_.app.show_about();
}

void MenuActions::update_hold_title() {
  if (built_)
    services_.tray.set_title(MenuId::Status, 0, hold_title(HOLD_LABEL.get()));
}

void MenuActions::refresh_status_menus() {
  update_hold_title();
  if (!built_)
    return;
  fill_mic_menu();
  fill_shortcut_menu();
}

void MenuActions::fill_shortcut_menu() {
  services_.tray.set_items(MenuId::Shortcut, shortcut_menu_items(HOTKEY.get()));
}

void MenuActions::fill_mic_menu() {
  services_.tray.set_items(MenuId::Microphone,
                           mic_menu_items(input_names(services_.audio), MIC_NAME.get()));
}

}  // namespace talvane
