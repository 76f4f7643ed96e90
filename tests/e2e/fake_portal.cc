// A GlobalShortcuts desktop portal for the end-to-end tests, written from the portal's
// documented D-Bus interface: org.freedesktop.portal.Desktop on the session bus, with
// CreateSession and BindShortcuts answered at once through the Request's Response signal, as if
// the user had confirmed the dialog. Each line "press" or "release" on standard input emits
// Activated or Deactivated for every bound shortcut, and prints "sent press" or "sent release";
// "repeat" emits Activated again, as a desktop does at each auto-repeat of a held key.
// Prints "bound ID preferred_trigger=…" for each shortcut bound, "listed N" for ListShortcuts.
// --bind-at-session binds the shortcuts given in CreateSession's options and answers
// BindShortcuts with the list it already has (printing "bind dialog"), as Plasma 5.27 does;
// --bind-nothing answers BindShortcuts with success and an empty list.
// Its RemoteDesktop interface answers CreateSession, SelectDevices and Start the same way, Start
// with the keyboard and a new restore token, and prints "select types=… persist_mode=…
// restore_token=…", "started restore_token=…" and "keysym K STATE" for each key it is sent.
// --deny-start answers Start as if the user had cancelled (and prints "denied"); --refuse-keysym K
// fails that key.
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
#include <QUuid>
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

void say(const QString& line) {
  std::printf("%s\n", qPrintable(line));
  std::fflush(stdout);
}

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
    if (bind_at_session_ && options.contains(QStringLiteral("shortcuts"))) {
      QList<Shortcut> shortcuts;
      options[QStringLiteral("shortcuts")].value<QDBusArgument>() >> shortcuts;
      bind(shortcuts);
    }
    // As the real portals do: the handle as a string.
    respond(request, {{QStringLiteral("session_handle"), session_}});
    return QDBusObjectPath(request);
  }

  QDBusObjectPath list_shortcuts(const QDBusObjectPath&, const QVariantMap& options) {
    say(QStringLiteral("listed %1").arg(bound_.size()));
    return respond_to(options, {{QStringLiteral("shortcuts"), QVariant::fromValue(bound_)}});
  }

  QDBusObjectPath bind_shortcuts(const QDBusObjectPath&, const QList<Shortcut>& shortcuts,
                                 const QVariantMap& options) {
    if (bind_at_session_)
      say(QStringLiteral("bind dialog"));
    else if (!bind_nothing_)
      bind(shortcuts);
    return respond_to(options, {{QStringLiteral("shortcuts"), QVariant::fromValue(bound_)}});
  }

  bool bind_at_session_ = false;
  bool bind_nothing_ = false;

  QDBusObjectPath create_remote_session(const QVariantMap& options) {
    const QString sender = sender_part(message().service());
    remote_session_ =
        kPath + "/session/" + sender + "/" + options["session_handle_token"].toString();
    return respond_to(options, {{QStringLiteral("session_handle"), remote_session_}});
  }

  QDBusObjectPath select_devices(const QDBusObjectPath& session, const QVariantMap& options) {
    if (session.path() != remote_session_) {
      sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("unknown session"));
      return {};
    }
    say(QStringLiteral("select types=%1 persist_mode=%2 restore_token=%3")
            .arg(options["types"].toUInt())
            .arg(options["persist_mode"].toUInt())
            .arg(options["restore_token"].toString()));
    return respond_to(options, {});
  }

  QDBusObjectPath start(const QDBusObjectPath& session, const QVariantMap& options) {
    if (session.path() != remote_session_) {
      sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("unknown session"));
      return {};
    }
    if (deny_start_) {
      say(QStringLiteral("denied"));
      return respond_to(options, {}, 1);
    }
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    say(QStringLiteral("started restore_token=") + token);
    started_ = true;
    return respond_to(options,
                      {{QStringLiteral("devices"), 1u}, {QStringLiteral("restore_token"), token}});
  }

  void notify_keysym(const QDBusObjectPath& session, int keysym, uint state) {
    if (!started_ || session.path() != remote_session_) {
      sendErrorReply(QDBusError::AccessDenied, QStringLiteral("session not started"));
      return;
    }
    const bool refused = keysym == refused_keysym_;
    say(QStringLiteral("keysym %1 %2%3").arg(keysym).arg(state).arg(refused ? " refused" : ""));
    if (refused)
      sendErrorReply(QDBusError::Failed, QStringLiteral("refused"));
  }

  bool deny_start_ = false;
  int refused_keysym_ = -1;

  void emit_key(bool pressed) {
    for (const Shortcut& shortcut : bound_) {
      const QString& id = shortcut.id;
      QDBusMessage signal = QDBusMessage::createSignal(
          kPath, kInterface, pressed ? QStringLiteral("Activated") : QStringLiteral("Deactivated"));
      signal << QVariant::fromValue(QDBusObjectPath(session_)) << id
             << static_cast<qulonglong>(QDateTime::currentMSecsSinceEpoch()) << QVariantMap();
      QDBusConnection::sessionBus().send(signal);
    }
  }

 private:
  QDBusObjectPath respond_to(const QVariantMap& options, const QVariantMap& results,
                             uint response = 0) {
    const QString sender = sender_part(message().service());
    const QString request = kPath + "/request/" + sender + "/" + options["handle_token"].toString();
    respond(request, results, response);
    return QDBusObjectPath(request);
  }

  // After the method's reply: a client may only start listening once it knows the path.
  void respond(const QString& request, const QVariantMap& results, uint response = 0) {
    QDBusMessage signal = QDBusMessage::createSignal(
        request, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
    signal << response << results;
    QMetaObject::invokeMethod(
        this, [signal] { QDBusConnection::sessionBus().send(signal); }, Qt::QueuedConnection);
  }

  void bind(const QList<Shortcut>& shortcuts) {
    for (const Shortcut& shortcut : shortcuts) {
      const QString trigger = shortcut.properties["preferred_trigger"].toString();
      say(QStringLiteral("bound %1 preferred_trigger=%2").arg(shortcut.id, trigger));
      bound_ << Shortcut{shortcut.id, {{QStringLiteral("trigger_description"), trigger}}};
    }
  }

  QString session_;
  QList<Shortcut> bound_;
  QString remote_session_;
  bool started_ = false;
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
  QDBusObjectPath ListShortcuts(const QDBusObjectPath& session, const QVariantMap& options) {
    return portal_->list_shortcuts(session, options);
  }
  QDBusObjectPath BindShortcuts(const QDBusObjectPath& session, const QList<Shortcut>& shortcuts,
                                const QString&, const QVariantMap& options) {
    return portal_->bind_shortcuts(session, shortcuts, options);
  }

 private:
  Portal* portal_;
};

class RemoteDesktopAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.RemoteDesktop")
  Q_PROPERTY(uint version READ version)
  Q_PROPERTY(uint AvailableDeviceTypes READ available_device_types)

 public:
  explicit RemoteDesktopAdaptor(Portal* portal) : QDBusAbstractAdaptor(portal), portal_(portal) {}
  uint version() const { return 2; }
  uint available_device_types() const { return 1; }

 public slots:
  QDBusObjectPath CreateSession(const QVariantMap& options) {
    return portal_->create_remote_session(options);
  }
  QDBusObjectPath SelectDevices(const QDBusObjectPath& session, const QVariantMap& options) {
    return portal_->select_devices(session, options);
  }
  QDBusObjectPath Start(const QDBusObjectPath& session, const QString&,
                        const QVariantMap& options) {
    return portal_->start(session, options);
  }
  void NotifyKeyboardKeysym(const QDBusObjectPath& session, const QVariantMap&, int keysym,
                            uint state) {
    portal_->notify_keysym(session, keysym, state);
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
  new RemoteDesktopAdaptor(&portal);
  const QStringList arguments = QCoreApplication::arguments();
  portal.deny_start_ = arguments.contains(QStringLiteral("--deny-start"));
  portal.bind_at_session_ = arguments.contains(QStringLiteral("--bind-at-session"));
  portal.bind_nothing_ = arguments.contains(QStringLiteral("--bind-nothing"));
  if (const qsizetype at = arguments.indexOf(QStringLiteral("--refuse-keysym"));
      at >= 0 && at + 1 < arguments.size()) {
    portal.refused_keysym_ = arguments[at + 1].toInt();
  }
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
    if (line == "press" || line == "release" || line == "repeat") {
      portal.emit_key(line != "release");
      std::printf("sent %s\n", line.c_str());
      std::fflush(stdout);
    }
  });
  return QCoreApplication::exec();
}

#include "fake_portal.moc"
