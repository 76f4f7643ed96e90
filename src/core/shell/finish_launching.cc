#include "core/shell/finish_launching.h"

#include "core/config/config.h"
#include "core/local_server/first_configuration.h"
#include "core/log/log.h"

namespace talvane {

void finish_launching(MenuActions& menu, LoginItem& login,
                      const std::function<void(bool first_run)>& show_settings_window) {
  const bool has_tray = menu.build();
  if (!has_tray)
    logger(kLogShell)->warn("no system tray on this desktop; opening the settings window");
  // Taken in any case: the welcome form opens once after a first configuration was written.
  const bool welcome = take_welcome_marker();
  if (welcome || !is_configured(load_or_default()))
    show_settings_window(true);
  else if (!has_tray)
    show_settings_window(false);
  sync_from_config(login, load_or_default().launch_at_login);
}

}  // namespace talvane
