// A keyboard for the desktop tests on a compositor without a virtual-keyboard protocol (KWin):
// keys pressed through the session bus's real RemoteDesktop portal, which the compositor takes
// as a real keyboard's, so that its global shortcuts see them.
//   portal_keyboard
// Prints "ready" once the portal has allowed the keyboard ("refused N" and exits 1 otherwise),
// then reads lines "KEYCODE 1" (press) or "KEYCODE 0" (release), evdev key codes, and prints
// "sent KEYCODE STATE" once the portal has taken each.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QVariantMap>

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.RemoteDesktop");

void say(const std::string& line) {
  std::cout << line << std::endl;
}

class PortalKeyboard final : public QObject {
  Q_OBJECT

 public:
  void start() {
    request(QStringLiteral("kbd_session"), SLOT(session_created(uint, QVariantMap)),
            QStringLiteral("CreateSession"),
            {QVariantMap{{QStringLiteral("handle_token"), QStringLiteral("kbd_session")},
                         {QStringLiteral("session_handle_token"), QStringLiteral("kbd")}}});
  }

 private slots:
  void session_created(uint response, const QVariantMap& results) {
    if (response != 0)
      return refused(response);
    // Sent as a string by some portals, as an object path by others.
    const QVariant handle = results.value(QStringLiteral("session_handle"));
    session_ = handle.metaType() == QMetaType::fromType<QDBusObjectPath>()
                   ? handle.value<QDBusObjectPath>().path()
                   : handle.toString();
    request(QStringLiteral("kbd_devices"), SLOT(devices_selected(uint, QVariantMap)),
            QStringLiteral("SelectDevices"),
            {QVariant::fromValue(QDBusObjectPath(session_)),
             QVariantMap{{QStringLiteral("handle_token"), QStringLiteral("kbd_devices")},
                         {QStringLiteral("types"), 1U}}});
  }
  void devices_selected(uint response, const QVariantMap&) {
    if (response != 0)
      return refused(response);
    request(QStringLiteral("kbd_start"), SLOT(started(uint, QVariantMap)), QStringLiteral("Start"),
            {QVariant::fromValue(QDBusObjectPath(session_)), QString(),
             QVariantMap{{QStringLiteral("handle_token"), QStringLiteral("kbd_start")}}});
  }
  void started(uint response, const QVariantMap&) {
    if (response != 0)
      return refused(response);
    auto* input = new QSocketNotifier(0, QSocketNotifier::Read, this);
    connect(input, &QSocketNotifier::activated, this, &PortalKeyboard::read_line);
    say("ready");
  }

 private:
  void request(const QString& token, const char* slot, const QString& method,
               const QVariantList& arguments) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    bus.connect(kService, kPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token,
                QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"), this,
                slot);
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    call.setArguments(arguments);
    const QDBusMessage reply = bus.call(call);
    if (reply.type() != QDBusMessage::ReplyMessage) {
      say("failed " + method.toStdString() + ": " + reply.errorMessage().toStdString());
      std::exit(1);
    }
  }
  void refused(uint response) {
    say("refused " + std::to_string(response));
    QCoreApplication::exit(1);
  }
  // Read whole from the descriptor: a buffered stream would keep lines back from the notifier.
  void read_line() {
    char chunk[256];
    const ssize_t got = ::read(0, chunk, sizeof chunk);
    if (got <= 0) {
      QCoreApplication::exit(0);
      return;
    }
    pending_.append(chunk, static_cast<std::size_t>(got));
    for (auto end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n')) {
      press(pending_.substr(0, end));
      pending_.erase(0, end + 1);
    }
  }
  void press(const std::string& line) {
    int keycode = 0;
    unsigned state = 0;
    if (std::sscanf(line.c_str(), "%d %u", &keycode, &state) != 2) {
      say("bad line: " + line);
      return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                       QStringLiteral("NotifyKeyboardKeycode"));
    call << QVariant::fromValue(QDBusObjectPath(session_)) << QVariantMap() << keycode << state;
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
    if (reply.type() != QDBusMessage::ReplyMessage) {
      say("failed NotifyKeyboardKeycode: " + reply.errorMessage().toStdString());
      return;
    }
    say("sent " + std::to_string(keycode) + " " + std::to_string(state));
  }

  QString session_;
  std::string pending_;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (!QDBusConnection::sessionBus().isConnected()) {
    say("no session bus");
    return 1;
  }
  PortalKeyboard keyboard;
  keyboard.start();
  return QCoreApplication::exec();
}

#include "portal_keyboard.moc"
