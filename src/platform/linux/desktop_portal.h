// What the desktop portals (org.freedesktop.portal.Desktop on the session bus) have in common:
// whether one offers an interface, and where the Request object of a call will be.
#pragma once

#include <QString>

namespace talvane {

inline const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
inline const QString kPortalRequest = QStringLiteral("org.freedesktop.portal.Request");

// Main thread. Whether the session bus has a portal that offers `interface`: its version can be
// read.
bool portal_offers(const QString& interface);

// The path the portal gives the request made with `token`, so that its Response is heard even
// when it comes before the call returns.
QString portal_request_path(const QString& token);

}  // namespace talvane
