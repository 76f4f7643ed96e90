#include "platform/linux/kglobalaccel_keys.h"

#include <algorithm>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QList>

namespace talvane {
namespace {

const QString kService = QStringLiteral("org.kde.kglobalaccel");

// One entry of a component's allShortcutInfos, (ssssssaiai): action, its name, component, its
// name, context, its name, keys, default keys; each key a Qt key combination, 0 for none.
struct ShortcutInfo {
  QString action;
  QList<int> keys;
};

QList<ShortcutInfo> read_infos(const QDBusArgument& argument) {
  QList<ShortcutInfo> infos;
  argument.beginArray();
  while (!argument.atEnd()) {
    ShortcutInfo info;
    QString ignored;
    QList<int> defaults;
    argument.beginStructure();
    argument >> info.action >> ignored >> ignored >> ignored >> ignored >> ignored >> info.keys >>
        defaults;
    argument.endStructure();
    infos.push_back(std::move(info));
  }
  argument.endArray();
  return infos;
}

}  // namespace

std::optional<bool> kglobalaccel_holds_key(const QString& component, const QString& action) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || bus.interface() == nullptr ||
      !bus.interface()->isServiceRegistered(kService).value()) {
    return std::nullopt;
  }
  QDBusMessage get = QDBusMessage::createMethodCall(kService, QStringLiteral("/kglobalaccel"),
                                                    QStringLiteral("org.kde.KGlobalAccel"),
                                                    QStringLiteral("getComponent"));
  get << component;
  const QDBusMessage path = bus.call(get);
  if (path.type() != QDBusMessage::ReplyMessage || path.arguments().isEmpty())
    return std::nullopt;
  QDBusMessage list = QDBusMessage::createMethodCall(
      kService, path.arguments().first().value<QDBusObjectPath>().path(),
      QStringLiteral("org.kde.kglobalaccel.Component"), QStringLiteral("allShortcutInfos"));
  const QDBusMessage infos = bus.call(list);
  if (infos.type() != QDBusMessage::ReplyMessage || infos.arguments().isEmpty() ||
      !infos.arguments().first().canConvert<QDBusArgument>()) {
    return std::nullopt;
  }
  for (const ShortcutInfo& info : read_infos(infos.arguments().first().value<QDBusArgument>())) {
    if (info.action == action)
      return std::any_of(info.keys.begin(), info.keys.end(), [](int key) { return key != 0; });
  }
  return std::nullopt;
}

}  // namespace talvane
