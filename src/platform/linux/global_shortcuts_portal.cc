#include "platform/linux/global_shortcuts_portal.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QList>

#include "core/log/log.h"
#include "platform/linux/desktop_portal.h"

namespace talvane {
namespace {

const QString kShortcutId = QStringLiteral("hold-to-talk");

// One entry of BindShortcuts' a(sa{sv}).
struct Shortcut {
  QString id;
  QVariantMap properties;
};

}  // namespace
}  // namespace talvane

Q_DECLARE_METATYPE(talvane::Shortcut)

namespace talvane {
namespace {

QDBusArgument& operator<<(QDBusArgument& argument, const Shortcut& shortcut) {
  argument.beginStructure();
  argument << shortcut.id << shortcut.properties;
  argument.endStructure();
  return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, Shortcut& shortcut) {
  argument.beginStructure();
  argument >> shortcut.id >> shortcut.properties;
  argument.endStructure();
  return argument;
}

}  // namespace

std::unique_ptr<GlobalShortcutsPortal> GlobalShortcutsPortal::open(
    Hotkey hotkey, std::function<void(bool pressed)> on_key) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!portal_offers(kGlobalShortcutsInterface))
    return nullptr;
  qDBusRegisterMetaType<Shortcut>();
  qDBusRegisterMetaType<QList<Shortcut>>();
  std::unique_ptr<GlobalShortcutsPortal> portal(
      new GlobalShortcutsPortal(hotkey, std::move(on_key)));
  const bool heard =
      bus.connect(kPortalService, kPortalPath, kGlobalShortcutsInterface,
                  QStringLiteral("Activated"), portal.get(), SLOT(activated(QDBusMessage))) &&
      bus.connect(kPortalService, kPortalPath, kGlobalShortcutsInterface,
                  QStringLiteral("Deactivated"), portal.get(), SLOT(deactivated(QDBusMessage)));
  if (!heard) {
    logger(kLogShell)->warn("GlobalShortcuts portal: cannot listen to its signals: {}",
                            bus.lastError().message().toStdString());
    return nullptr;
  }
  if (!portal->create_session())
    return nullptr;
  return portal;
}

GlobalShortcutsPortal::GlobalShortcutsPortal(Hotkey hotkey, std::function<void(bool)> on_key)
    : hotkey_(hotkey), on_key_(std::move(on_key)) {}

QString GlobalShortcutsPortal::preferred_trigger(Hotkey hotkey) {
  switch (hotkey) {
    case Hotkey::LeftControl:
      return QStringLiteral("Control_L");
    case Hotkey::RightControl:
      return QStringLiteral("Control_R");
    case Hotkey::LeftOption:
      return QStringLiteral("Alt_L");
    case Hotkey::RightOption:
      return QStringLiteral("Alt_R");
    case Hotkey::LeftCommand:
      return QStringLiteral("Super_L");
    case Hotkey::RightCommand:
      return QStringLiteral("Super_R");
    case Hotkey::LeftShift:
      return QStringLiteral("Shift_L");
    case Hotkey::RightShift:
      return QStringLiteral("Shift_R");
    case Hotkey::Fn:
      return QStringLiteral("XF86Fn");
  }
  return {};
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
  call << QVariantMap{{QStringLiteral("handle_token"), token},
                      {QStringLiteral("session_handle_token"), QStringLiteral("talvane")}};
  const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
  if (reply.type() != QDBusMessage::ReplyMessage) {
    logger(kLogShell)->warn("GlobalShortcuts portal: no session: {}",
                            reply.errorMessage().toStdString());
    return false;
  }
  return true;
}

void GlobalShortcutsPortal::session_created(uint response, const QVariantMap& results) {
  session_ = results.value(QStringLiteral("session_handle")).toString();
  if (response != 0 || session_.isEmpty()) {
    logger(kLogShell)->warn("GlobalShortcuts portal: the session was refused ({})", response);
    return;
  }
  const QString token = QStringLiteral("talvane_bind");
  watch_response(portal_request_path(token), SLOT(shortcuts_bound(uint, QVariantMap)));
  const QString trigger = preferred_trigger(hotkey_);
  const QList<Shortcut> shortcuts{{kShortcutId,
                                   {{QStringLiteral("description"), QStringLiteral("Hold to talk")},
                                    {QStringLiteral("preferred_trigger"), trigger}}}};
  QDBusMessage call = QDBusMessage::createMethodCall(
      kPortalService, kPortalPath, kGlobalShortcutsInterface, QStringLiteral("BindShortcuts"));
  call << QVariant::fromValue(QDBusObjectPath(session_)) << QVariant::fromValue(shortcuts)
       << QString() << QVariantMap{{QStringLiteral("handle_token"), token}};
  const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
  if (reply.type() != QDBusMessage::ReplyMessage) {
    logger(kLogShell)->warn("GlobalShortcuts portal: cannot ask for the shortcut: {}",
                            reply.errorMessage().toStdString());
    return;
  }
  logger(kLogShell)->info(
      "GlobalShortcuts portal: asked for the hold-to-talk shortcut, preferably {}; confirm it in "
      "the dialog the desktop shows",
      trigger.toStdString());
}

void GlobalShortcutsPortal::shortcuts_bound(uint response, const QVariantMap& results) {
  if (response != 0) {
    logger(kLogShell)->warn(
        "GlobalShortcuts portal: the hold-to-talk shortcut was not confirmed; bind "
        "`talvane-helper --toggle` in the desktop's shortcut settings instead");
    return;
  }
  QString trigger;
  QList<Shortcut> bound;
  results.value(QStringLiteral("shortcuts")).value<QDBusArgument>() >> bound;
  for (const Shortcut& shortcut : bound) {
    if (shortcut.id == kShortcutId)
      trigger = shortcut.properties.value(QStringLiteral("trigger_description")).toString();
  }
  logger(kLogShell)->info(
      "GlobalShortcuts portal: hold to talk with {}",
      trigger.isEmpty() ? std::string("the shortcut the user chose") : trigger.toStdString());
}

void GlobalShortcutsPortal::activated(const QDBusMessage& message) {
  if (ours(message))
    on_key_(true);
}

void GlobalShortcutsPortal::deactivated(const QDBusMessage& message) {
  if (ours(message))
    on_key_(false);
}

bool GlobalShortcutsPortal::ours(const QDBusMessage& message) const {
  const QList<QVariant> arguments = message.arguments();
  return !session_.isEmpty() && arguments.size() >= 2 &&
         arguments[0].value<QDBusObjectPath>().path() == session_ &&
         arguments[1].toString() == kShortcutId;
}

}  // namespace talvane
