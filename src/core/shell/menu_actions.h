// The status menu's behaviour: building it, keeping it current and carrying out its items.
// Main thread only.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/dictation/recall_commands.h"
#include "core/shell/status_menu.h"
#include "platform/app_actions.h"
#include "platform/audio_host.h"
#include "platform/tray_view.h"

namespace talvane {

struct ShellServices {
  TrayView& tray;
  AudioHost& audio;  // the microphones offered
  AppActions& app;   // the log file, About, Quit
  // Opens the settings window, in its welcome form when `first_run`.
  std::function<void(bool first_run)> show_settings_window;
  // Fetches the update feed and reports what it says; nothing when absent.
  std::function<void()> check_for_updates{};
  // Retry Last Recording, Paste Last Text and Delete Saved Recordings; nothing when absent.
  std::function<void(RecallCommand)> recall{};
};

class MenuActions {
 public:
  // The services must outlive this object, which lives as long as the menu.
  explicit MenuActions(ShellServices services);

  // Fills the menus from HOTKEY, HOLD_LABEL and MIC_NAME and shows the icon, between the log
  // lines "building menu bar" and "menu bar ready". Answers whether the desktop has a tray.
  bool build();

  // What the tray view reports.
  void choose(const MenuItem& item);
  void menu_opening(MenuId menu);

  // Makes the named hotkey current, ends a hold of the old one and saves the choice; an
  // unknown name changes nothing.
  void pick_shortcut(std::string_view hotkey_name);
  // Records from `name` (empty: the system default) from now on and saves the choice.
  void pick_microphone(const std::string& name);
  void recall(RecallCommand command);
  void show_settings();
  void open_logs();
  void show_about();

  // The first item's title from HOLD_LABEL.
  void update_hold_title();
  // The title and both submenus from the running state, after the settings window saved.
  void refresh_status_menus();

 private:
  void fill_shortcut_menu();
  void fill_mic_menu();

  ShellServices services_;
  bool built_ = false;
};

}  // namespace talvane
