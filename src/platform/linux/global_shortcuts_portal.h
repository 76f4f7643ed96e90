// Hold-to-talk through the desktop's GlobalShortcuts portal (org.freedesktop.portal.GlobalShortcuts
// on the session bus, KDE Plasma 5.27+ and GNOME 48+): one shortcut whose Activated and
// Deactivated signals are the key's press and release. Spoken to through Qt D-Bus, which the Qt
// application already brings.
//
// Desktops honour different calls: Plasma 5.27 registers shortcuts only from CreateSession's
// options (a key the user chose before is kept) and answers BindShortcuts by opening the
// shortcut's page in System Settings with the list it already has; others bind in BindShortcuts'
// dialog. So the shortcut goes with CreateSession, the portal's list is read back, and
// BindShortcuts is asked only when the shortcut is not bound to a key yet. Which key the desktop
// gave is never assumed: it is read from the answer, told to the user, and told again when the
// user changes it in the desktop's settings (ShortcutsChanged).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include "core/hotkey/hotkey.h"

namespace talvane {

inline const QString kGlobalShortcutsInterface =
    QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

// The trigger asked for. A lone modifier is no trigger in the shortcuts syntax (modifiers, then
// one key: "CTRL+F9", "LOGO+space"), so the desktop is offered a chord no default Plasma or GNOME
// binding takes; the user may change it in the desktop's settings.
inline const QString kPreferredTrigger = QStringLiteral("CTRL+ALT+space");

// One entry of the portal's a(sa{sv}) shortcut lists.
struct PortalShortcut {
  QString id;
  QVariantMap properties;
};

// Qt D-Bus's marshalling of an entry.
QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut);
const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut);

// The trigger the desktop describes for the hold-to-talk shortcut in `shortcuts`; none when the
// list lacks it or names no key for it.
std::optional<QString> hold_to_talk_trigger(const QList<PortalShortcut>& shortcuts);

// What the user is told once the desktop has answered: `text`, and whether it asks them to act.
using ShortcutNotice = std::function<void(const std::string& text, bool needs_action)>;

// Whether the desktop really holds a key for the shortcut, asked apart from the portal; none
// when the desktop cannot be asked.
using HeldKeyCheck = std::function<std::optional<bool>()>;

class GlobalShortcutsPortal final : public QObject {
  Q_OBJECT

 public:
  // Main thread. Asks the portal for a session with the hold-to-talk shortcut and returns
  // without waiting for the desktop. Null when the session bus offers no GlobalShortcuts portal.
  // `on_key` gets true at a press, false at the release, on the main thread; the desktop's
  // repeats of a held key are dropped. `tell_user` hears the outcome once, and again when the
  // user changes the key. `held_key` checks a key the portal names; by default KDE's
  // kglobalaccel is asked.
  static std::unique_ptr<GlobalShortcutsPortal> open(std::function<void(bool pressed)> on_key,
                                                     ShortcutNotice tell_user,
                                                     HeldKeyCheck held_key = {});

 private slots:
  void session_created(uint response, const QVariantMap& results);
  void shortcuts_listed(uint response, const QVariantMap& results);
  void shortcuts_bound(uint response, const QVariantMap& results);
  // ShortcutsChanged: (session, shortcuts).
  void shortcuts_changed(const QDBusMessage& message);
  // Activated and Deactivated: (session, shortcut id, timestamp, options).
  void activated(const QDBusMessage& message);
  void deactivated(const QDBusMessage& message);

 private:
  GlobalShortcutsPortal(std::function<void(bool)> on_key, ShortcutNotice tell_user,
                        HeldKeyCheck held_key);
  // The trigger of the hold-to-talk shortcut in `shortcuts`, unless the desktop says it holds no
  // key for it; remembers a trigger so refused.
  std::optional<QString> held_trigger(const QList<PortalShortcut>& shortcuts);
  bool create_session();
  // Calls `method` on the session with `arguments` before the options, whose answer goes to
  // `slot`; false (logged) when the call itself fails.
  bool ask(const QString& method, const QString& token, const QList<QVariant>& arguments,
           const char* slot);
  bool watch_response(const QString& path, const char* slot);
  void report_bound(const QString& trigger);
  // `ask_user`: a window asks the user to act; otherwise the notice only flashes.
  void report_unbound(const std::string& why, bool ask_user = true);
  // Whether a signal is about our session's shortcut.
  bool ours(const QDBusMessage& message) const;

  std::function<void(bool)> on_key_;
  ShortcutNotice tell_user_;
  HeldKeyCheck held_key_;
  std::optional<QString> refused_trigger_;  // named by the portal, but no key of ours
  QString session_;
  bool held_ = false;
  std::optional<QString> bound_trigger_;  // the key last told to the user, none when unbound
};

}  // namespace talvane
