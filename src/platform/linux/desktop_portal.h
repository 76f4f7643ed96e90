// What the desktop portals (org.freedesktop.portal.Desktop on the session bus) have in common:
// whether one offers an interface, and where the Request object of a call will be.
#pragma once

#include <optional>

#include <QString>
#include <QVariant>

namespace talvane {

inline const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
inline const QString kPortalRequest = QStringLiteral("org.freedesktop.portal.Request");

// Main thread. Whether the session bus has a portal that offers `interface`: its version can be
// read.
bool portal_offers(const QString& interface);

// Main thread. The version of `interface` the session bus's portal offers; none when it offers
// none. Which calls and options a portal honours differs between versions and desktops.
std::optional<uint> portal_version(const QString& interface);

// A handle in an answer or a signal: an object path, or the same path as a string, as some
// portals send it.
QString object_path_of(const QVariant& value);

// The path the portal gives the request made with `token`, so that its Response is heard even
// when it comes before the call returns.
QString portal_request_path(const QString& token);

}  // namespace talvane
