// Hold-to-talk through the desktop's GlobalShortcuts portal (org.freedesktop.portal.GlobalShortcuts
// on the session bus, KDE Plasma 5.27+ and GNOME 48+): one shortcut, bound by the user in the
// dialog the desktop shows, whose Activated and Deactivated signals are the key's press and
// release. Spoken to through Qt D-Bus, which the Qt application already brings.
#pragma once

#include <functional>
#include <memory>

#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include "core/hotkey/hotkey.h"

namespace talvane {

inline const QString kGlobalShortcutsInterface =
    QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

class GlobalShortcutsPortal final : public QObject {
  Q_OBJECT

 public:
  // Main thread. Asks the portal for a session and the hold-to-talk shortcut, with `hotkey` as
  // the preferred trigger, and returns without waiting for the user. Null when the session bus
  // offers no GlobalShortcuts portal. `on_key` gets true at each press, false at each release,
  // on the main thread.
  static std::unique_ptr<GlobalShortcutsPortal> open(Hotkey hotkey,
                                                     std::function<void(bool pressed)> on_key);

  // The trigger asked for: the XDG shortcut name of the key's keysym ("Control_R").
  static QString preferred_trigger(Hotkey hotkey);

 private slots:
  void session_created(uint response, const QVariantMap& results);
  void shortcuts_bound(uint response, const QVariantMap& results);
  // Activated and Deactivated: (session, shortcut id, timestamp, options).
  void activated(const QDBusMessage& message);
  void deactivated(const QDBusMessage& message);

 private:
  GlobalShortcutsPortal(Hotkey hotkey, std::function<void(bool)> on_key);
  bool create_session();
  bool watch_response(const QString& path, const char* slot);
  // Whether a signal is about our session's shortcut.
  bool ours(const QDBusMessage& message) const;

  Hotkey hotkey_;
  std::function<void(bool)> on_key_;
  QString session_;
};

}  // namespace talvane
