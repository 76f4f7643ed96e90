#include "platform/linux/global_shortcuts_portal.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>

#include <fmt/format.h>

#include "core/log/log.h"
#include "platform/linux/desktop_portal.h"
#include "platform/linux/kglobalaccel_keys.h"

Q_DECLARE_METATYPE(talvane::PortalShortcut)

namespace talvane {

QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut) {
  argument.beginStructure();
  argument << shortcut.id << shortcut.properties;
  argument.endStructure();
  return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut) {
  argument.beginStructure();
  argument >> shortcut.id >> shortcut.properties;
  argument.endStructure();
  return argument;
}

namespace {

const QString kShortcutId = QStringLiteral("hold-to-talk");
// Plasma 5.27 names the shortcut's group in System Settings after the session's token when the
// program runs outside a sandbox, so it is the name the user looks for.
const QString kSessionToken = QStringLiteral("Talvane");

QList<PortalShortcut> our_shortcuts() {
  return {{kShortcutId,
           {{QStringLiteral("description"), QStringLiteral("Hold to talk")},
            {QStringLiteral("preferred_trigger"), kPreferredTrigger}}}};
}

// The `shortcuts` entry of an answer; empty when it has none.
QList<PortalShortcut> shortcuts_in(const QVariantMap& results) {
  QList<PortalShortcut> shortcuts;
  const QVariant value = results.value(QStringLiteral("shortcuts"));
  if (value.canConvert<QDBusArgument>())
    value.value<QDBusArgument>() >> shortcuts;
  return shortcuts;
}

}  // namespace

std::optional<QString> hold_to_talk_trigger(const QList<PortalShortcut>& shortcuts) {
  for (const PortalShortcut& shortcut : shortcuts) {
    if (shortcut.id != kShortcutId)
      continue;
    const QString trigger =
        shortcut.properties.value(QStringLiteral("trigger_description")).toString().trimmed();
    if (!trigger.isEmpty())
      return trigger;
  }
  return std::nullopt;
}

std::unique_ptr<GlobalShortcutsPortal> GlobalShortcutsPortal::open(
    std::function<void(bool pressed)> on_key, ShortcutNotice tell_user, HeldKeyCheck held_key) {
  const std::optional<uint> version = portal_version(kGlobalShortcutsInterface);
  if (!version)
    return nullptr;
  logger(kLogShell)->info("GlobalShortcuts portal version {}", *version);
  qDBusRegisterMetaType<PortalShortcut>();
  qDBusRegisterMetaType<QList<PortalShortcut>>();
  if (!held_key)
    held_key = [] { return kglobalaccel_holds_key(kSessionToken, kShortcutId); };
  std::unique_ptr<GlobalShortcutsPortal> portal(
      new GlobalShortcutsPortal(std::move(on_key), std::move(tell_user), std::move(held_key)));
  QDBusConnection bus = QDBusConnection::sessionBus();
  const bool heard =
      bus.connect(kPortalService, kPortalPath, kGlobalShortcutsInterface,
                  QStringLiteral("Activated"), portal.get(), SLOT(activated(QDBusMessage))) &&
      bus.connect(kPortalService, kPortalPath, kGlobalShortcutsInterface,
                  QStringLiteral("Deactivated"), portal.get(), SLOT(deactivated(QDBusMessage))) &&
      bus.connect(kPortalService, kPortalPath, kGlobalShortcutsInterface,
                  QStringLiteral("ShortcutsChanged"), portal.get(),
                  SLOT(shortcuts_changed(QDBusMessage)));
  if (!heard) {
    logger(kLogShell)->warn("GlobalShortcuts portal: cannot listen to its signals: {}",
                            bus.lastError().message().toStdString());
    return nullptr;
  }
  if (!portal->create_session())
    return nullptr;
  return portal;
}

GlobalShortcutsPortal::GlobalShortcutsPortal(std::function<void(bool)> on_key,
                                             ShortcutNotice tell_user, HeldKeyCheck held_key)
    : on_key_(std::move(on_key)),
      tell_user_(std::move(tell_user)),
      held_key_(std::move(held_key)) {}

std::optional<QString> GlobalShortcutsPortal::held_trigger(const QList<PortalShortcut>& shortcuts) {
  std::optional<QString> trigger = hold_to_talk_trigger(shortcuts);
  if (trigger && held_key_() == false) {
    refused_trigger_ = trigger;
    return std::nullopt;
  }
  return trigger;
}

bool GlobalShortcutsPortal::watch_response(const QString& path, const char* slot) {
  return QDBusConnection::sessionBus().connect(kPortalService, path, kPortalRequest,
                                               QStringLiteral("Response"), this, slot);
}

bool GlobalShortcutsPortal::create_session() {
  const QString token = QStringLiteral("talvane_session");
  watch_response(portal_request_path(token), SLOT(session_created(uint, QVariantMap)));
  QDBusMessage call = QDBusMessage::createMethodCall(
      kPortalService, kPortalPath, kGlobalShortcutsInterface, QStringLiteral("CreateSession"));
  // Plasma registers the shortcuts named here and nowhere else; others ignore the entry.
  call << QVariantMap{{QStringLiteral("handle_token"), token},
                      {QStringLiteral("session_handle_token"), kSessionToken},
                      {QStringLiteral("shortcuts"), QVariant::fromValue(our_shortcuts())}};
  const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
  if (reply.type() != QDBusMessage::ReplyMessage) {
    report_unbound("the portal gave no session: " + reply.errorMessage().toStdString());
    return false;
  }
  return true;
}

bool GlobalShortcutsPortal::ask(const QString& method, const QString& token,
                                const QList<QVariant>& arguments, const char* slot) {
  watch_response(portal_request_path(token), slot);
  QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath,
                                                     kGlobalShortcutsInterface, method);
  call << QVariant::fromValue(QDBusObjectPath(session_));
  for (const QVariant& argument : arguments)
    call << argument;
  call << QVariantMap{{QStringLiteral("handle_token"), token}};
  const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
  if (reply.type() == QDBusMessage::ReplyMessage)
    return true;
  report_unbound(
      fmt::format("{} failed: {}", method.toStdString(), reply.errorMessage().toStdString()));
  return false;
}

void GlobalShortcutsPortal::session_created(uint response, const QVariantMap& results) {
  session_ = object_path_of(results.value(QStringLiteral("session_handle")));
  if (response != 0 || session_.isEmpty()) {
    report_unbound(fmt::format("the session was refused ({})", response));
    return;
  }
  // The list says what the desktop made of the shortcut given with the session.
  ask(QStringLiteral("ListShortcuts"), QStringLiteral("talvane_list"), {},
      SLOT(shortcuts_listed(uint, QVariantMap)));
}

void GlobalShortcutsPortal::shortcuts_listed(uint response, const QVariantMap& results) {
  if (response == 0) {
    if (const auto trigger = held_trigger(shortcuts_in(results))) {
      report_bound(*trigger);
      return;
    }
  }
  // Not bound to a key yet: the desktop's own dialog lets the user confirm or choose one.
  const bool asked = ask(QStringLiteral("BindShortcuts"), QStringLiteral("talvane_bind"),
                         {QVariant::fromValue(our_shortcuts()), QString()},
                         SLOT(shortcuts_bound(uint, QVariantMap)));
  if (asked) {
    logger(kLogShell)->info(
        "GlobalShortcuts portal: asked the desktop for a key for the hold-to-talk shortcut, "
        "preferably {}; KDE Plasma opens the shortcut's page in System Settings, other desktops "
        "show a dialog",
        kPreferredTrigger.toStdString());
  }
}

void GlobalShortcutsPortal::shortcuts_bound(uint response, const QVariantMap& results) {
  if (response != 0) {
    report_unbound(fmt::format("the desktop's dialog was cancelled ({})", response));
    return;
  }
  if (const auto trigger = held_trigger(shortcuts_in(results))) {
    report_bound(*trigger);
    return;
  }
  if (refused_trigger_) {
    report_unbound(
        fmt::format("the portal names {}, but the desktop gave it no key: another "
                    "shortcut has that key",
                    refused_trigger_->toStdString()));
    return;
  }
  report_unbound("the desktop bound no key to it");
}

void GlobalShortcutsPortal::shortcuts_changed(const QDBusMessage& message) {
  const QList<QVariant> arguments = message.arguments();
  if (session_.isEmpty() || arguments.size() < 2 || object_path_of(arguments[0]) != session_ ||
      !arguments[1].canConvert<QDBusArgument>()) {
    return;
  }
  QList<PortalShortcut> shortcuts;
  arguments[1].value<QDBusArgument>() >> shortcuts;
  const std::optional<QString> trigger = held_trigger(shortcuts);
  // Other shortcuts' changes, or the answer already told, say nothing new.
  if (trigger == bound_trigger_)
    return;
  if (trigger)
    report_bound(*trigger);
  else
    report_unbound("its key was removed in the desktop's settings", false);
}

void GlobalShortcutsPortal::report_bound(const QString& trigger) {
  bound_trigger_ = trigger;
  logger(kLogShell)->info("GlobalShortcuts portal: hold to talk with {}", trigger.toStdString());
  if (tell_user_)
    tell_user_("Hold " + trigger.toStdString() + " to talk", false);
}

void GlobalShortcutsPortal::report_unbound(const std::string& why, bool ask_user) {
  bound_trigger_.reset();
  const std::string what_to_do =
      "Give \"Hold to talk\" a key in the desktop's settings (KDE: System Settings ▸ Shortcuts ▸ "
      "Talvane), or bind `talvane-helper --toggle` to a key as a custom shortcut.";
  logger(kLogShell)->warn("GlobalShortcuts portal: no hold-to-talk shortcut ({}). {}", why,
                          what_to_do);
  if (tell_user_)
    tell_user_("Talvane has no hold-to-talk shortcut. " + what_to_do, ask_user);
}

void GlobalShortcutsPortal::activated(const QDBusMessage& message) {
  // The desktop sends Activated again at each of its auto-repeats while the key is held.
  if (!ours(message) || held_)
    return;
  held_ = true;
  on_key_(true);
}

void GlobalShortcutsPortal::deactivated(const QDBusMessage& message) {
  if (!ours(message) || !held_)
    return;
  held_ = false;
  on_key_(false);
}

bool GlobalShortcutsPortal::ours(const QDBusMessage& message) const {
  const QList<QVariant> arguments = message.arguments();
  return !session_.isEmpty() && arguments.size() >= 2 && object_path_of(arguments[0]) == session_ &&
         arguments[1].toString() == kShortcutId;
}

}  // namespace talvane
