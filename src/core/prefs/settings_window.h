// The settings window, also the welcome form on first start. Main thread only.
#pragma once

#include <functional>
#include <memory>

#include "core/login/login_item.h"
#include "platform/accessibility.h"
#include "platform/audio_host.h"
#include "platform/clipboard.h"
#include "platform/settings_view.h"

namespace talvane {

struct SettingsServices {
  AudioHost& audio;                                          // the microphones offered
  LoginItem& login;                                          // "Open at login"
  Accessibility& accessibility;                              // "Accessibility Settings"
  Clipboard& clipboard;                                      // "Paste"
  std::function<std::unique_ptr<SettingsView>()> make_view;  // the platform's window
  std::function<void()> refresh_status_menus;                // after a save
};

// Once at start-up, before the first show. The services must live as long as the process.
void install_settings_window(SettingsServices services);

// Opens the window from the configuration file, in its welcome form when `first_run`; when one
// is already open it is brought to the front instead.
void show_settings_window(bool first_run);

}  // namespace talvane
