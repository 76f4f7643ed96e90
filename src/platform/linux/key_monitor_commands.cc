#include "platform/linux/key_monitor_commands.h"

#include "core/dictation/hold_commands.h"
#include "core/log/log.h"

namespace talvane {

void CommandsOnlyKeyMonitor::install(std::function<void(const KeyboardEvent&)>) {
  portal_ = GlobalShortcutsPortal::open(
      [](bool pressed) { post_hold_command(pressed ? HoldCommand::Start : HoldCommand::Stop); },
      tell_user_);
  if (portal_)
    return;
  logger(kLogShell)->info(
      "Wayland: no key is heard here; bind the hold-to-talk key in the compositor, for sway or "
      "Hyprland press and release bindings to `talvane-helper --start` and "
      "`talvane-helper --stop`, for GNOME or KDE a custom shortcut to `talvane-helper --toggle`");
}

}  // namespace talvane
