#include "platform/linux/accessibility_wayland.h"

#include <QMessageBox>
#include <QString>

#include "core/log/log.h"

namespace talvane {

WaylandAccessibility::WaylandAccessibility(WaylandPaths paths) : paths_(paths) {
  logger(kLogPerms)->info("{}", wayland_paths_line(paths_));
}

std::optional<std::string> WaylandAccessibility::injection_unavailable() {
  if (paths_.can_paste())
    return std::nullopt;
  if (!paths_.virtual_keyboard)
    return "this Wayland compositor offers no virtual keyboard";
  if (!paths_.wtype)
    return "wtype is not installed";
  return std::nullopt;
}

void WaylandAccessibility::open_settings_page() {
  const auto missing = wayland_missing(paths_);
  QString text = missing.empty() ? QStringLiteral(
                                       "This Wayland session offers everything Talvane "
                                       "needs to paste dictated text.")
                                 : QString();
  for (const std::string& sentence : missing) {
    if (!text.isEmpty())
      text += QStringLiteral("\n\n");
    text += QString::fromStdString(sentence);
  }
  QMessageBox::information(nullptr, QStringLiteral("Accessibility Settings"), text);
}

}  // namespace talvane
