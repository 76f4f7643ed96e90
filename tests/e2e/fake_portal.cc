// A GlobalShortcuts desktop portal for the end-to-end tests, written from the portal's
// documented D-Bus interface: org.freedesktop.portal.Desktop on the session bus, with
// CreateSession and BindShortcuts answered at once through the Request's Response signal, as if
// the user had confirmed the dialog. Each line "press" or "release" on standard input emits
// Activated or Deactivated for every bound shortcut, and prints "sent press" or "sent release".
// Prints "bound ID preferred_trigger=…" for each shortcut asked for.
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDateTime>
#include <QList>
#include <QSocketNotifier>
#include <QVariantMap>

struct Shortcut {
  QString id;
  QVariantMap properties;
};
Q_DECLARE_METATYPE(Shortcut)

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

namespace {

const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

QString sender_part(const QString& unique_name) {
  QString sender = unique_name.mid(1);
  sender.replace(QLatin1Char('.'), QLatin1Char('_'));
  return sender;
}

class Portal : public QObject, protected QDBusContext {
  Q_OBJECT

 public:
  QDBusObjectPath create_session(const QVariantMap& options) {
    const QString sender = sender_part(message().service());
    const QString request = kPath + "/request/" + sender + "/" + options["handle_token"].toString();
    session_ = kPath + "/session/" + sender + "/" + options["session_handle_token"].toString();
    respond(request, {{QStringLiteral("session_handle"), session_}});
    return QDBusObjectPath(request);
  }

  QDBusObjectPath bind_shortcuts(const QDBusObjectPath&, const QList<Shortcut>& shortcuts,
                                 const QVariantMap& options) {
    const QString sender = sender_part(message().service());
    const QString request = kPath + "/request/" + sender + "/" + options["handle_token"].toString();
    QList<Shortcut> bound;
    for (const Shortcut& shortcut : shortcuts) {
      const QString trigger = shortcut.properties["preferred_trigger"].toString();
      std::printf("bound %s preferred_trigger=%s\n", qPrintable(shortcut.id), qPrintable(trigger));
      std::fflush(stdout);
      ids_ << shortcut.id;
      bound << Shortcut{shortcut.id, {{QStringLiteral("trigger_description"), trigger}}};
    }
    respond(request, {{QStringLiteral("shortcuts"), QVariant::fromValue(bound)}});
    return QDBusObjectPath(request);
  }

  void emit_key(bool pressed) {
    for (const QString& id : ids_) {
      QDBusMessage signal = QDBusMessage::createSignal(
          kPath, kInterface, pressed ? QStringLiteral("Activated") : QStringLiteral("Deactivated"));
      signal << QVariant::fromValue(QDBusObjectPath(session_)) << id
             << static_cast<qulonglong>(QDateTime::currentMSecsSinceEpoch()) << QVariantMap();
      QDBusConnection::sessionBus().send(signal);
    }
  }

 private:
  // After the method's reply: a client may only start listening once it knows the path.
  void respond(const QString& request, const QVariantMap& results) {
    QDBusMessage signal = QDBusMessage::createSignal(
        request, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
    signal << 0u << results;
    QMetaObject::invokeMethod(
        this, [signal] { QDBusConnection::sessionBus().send(signal); }, Qt::QueuedConnection);
  }

  QString session_;
  QStringList ids_;
};

class GlobalShortcutsAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.GlobalShortcuts")
  Q_PROPERTY(uint version READ version)

 public:
  explicit GlobalShortcutsAdaptor(Portal* portal) : QDBusAbstractAdaptor(portal), portal_(portal) {}
  uint version() const { return 1; }

 public slots:
  QDBusObjectPath CreateSession(const QVariantMap& options) {
    return portal_->create_session(options);
  }
  QDBusObjectPath BindShortcuts(const QDBusObjectPath& session, const QList<Shortcut>& shortcuts,
                                const QString&, const QVariantMap& options) {
    return portal_->bind_shortcuts(session, shortcuts, options);
  }

 private:
  Portal* portal_;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  qDBusRegisterMetaType<Shortcut>();
  qDBusRegisterMetaType<QList<Shortcut>>();
  Portal portal;
  new GlobalShortcutsAdaptor(&portal);
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.registerObject(kPath, &portal) ||
      !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
    std::fprintf(stderr, "fake_portal: cannot register on the session bus\n");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&portal, &input] {
    std::string line;
    if (!std::getline(std::cin, line)) {
      input.setEnabled(false);
      QCoreApplication::quit();
      return;
    }
    if (line == "press" || line == "release") {
      portal.emit_key(line == "press");
      std::printf("sent %s\n", line.c_str());
      std::fflush(stdout);
    }
  });
  return QCoreApplication::exec();
}

#include "fake_portal.moc"
