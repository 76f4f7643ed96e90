// What KDE's kglobalaccel (in KWin, on the session bus) really holds for a shortcut. Plasma
// 5.27's GlobalShortcuts portal describes the key it asked for, even when kglobalaccel refused it
// because another shortcut has it; kglobalaccel's own list says whether the key is ours.
#pragma once

#include <optional>

#include <QString>

namespace talvane {

// Main thread. Whether kglobalaccel holds any key for the action `action` of the component
// `component`; none when there is no kglobalaccel on the session bus, or it has no such action,
// so that there is nothing to check the portal's word against.
std::optional<bool> kglobalaccel_holds_key(const QString& component, const QString& action);

}  // namespace talvane
