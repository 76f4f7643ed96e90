// The user's keyboard in a headless mutter, for the GNOME tests: a session of mutter's own
// remote-desktop interface (org.gnome.Mutter.RemoteDesktop on the session bus), which types into
// whatever has the focus, the desktop portal's dialogs included, and asks nobody. mutter ends the
// session when this program's bus connection goes, so it stays until its standard input ends.
//   mutter_keyboard
// Prints "ready" once the session has started. Each line on standard input is a list of keys,
// each an X11 keysym in hex: "KEYSYM" presses and releases it, "+KEYSYM" presses it, "-KEYSYM"
// releases it (Alt+S: "+0xffe9 0x73 -0xffe9"). After each line it prints "sent" and the line,
// or "failed" and the reason.
#include <cstdio>
#include <iostream>
#include <string>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QStringList>

namespace {

const QString kService = QStringLiteral("org.gnome.Mutter.RemoteDesktop");
const QString kSessionInterface = QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session");

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// The error text of a failed call; empty when it succeeded.
QString call(const QString& path, const QString& interface, const QString& method,
             const QVariantList& arguments, QDBusMessage* reply_out = nullptr) {
  QDBusMessage message = QDBusMessage::createMethodCall(kService, path, interface, method);
  message.setArguments(arguments);
  const QDBusMessage reply = QDBusConnection::sessionBus().call(message);
  if (reply_out != nullptr)
    *reply_out = reply;
  if (reply.type() != QDBusMessage::ReplyMessage)
    return method + QStringLiteral(": ") + reply.errorMessage();
  return {};
}

QString key(const QString& session, uint keysym, bool pressed) {
  return call(session, kSessionInterface, QStringLiteral("NotifyKeyboardKeysym"),
              {keysym, pressed});
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QDBusMessage created;
  QString error = call(QStringLiteral("/org/gnome/Mutter/RemoteDesktop"), kService,
                       QStringLiteral("CreateSession"), {}, &created);
  if (error.isEmpty() && created.arguments().isEmpty())
    error = QStringLiteral("CreateSession gave no session");
  const QString session =
      error.isEmpty() ? created.arguments().first().value<QDBusObjectPath>().path() : QString();
  if (error.isEmpty())
    error = call(session, kSessionInterface, QStringLiteral("Start"), {});
  if (!error.isEmpty()) {
    say("failed " + error.toStdString());
    return 1;
  }
  say("ready");

  std::string line;
  while (std::getline(std::cin, line)) {
    QString failure;
    for (const QString& word :
         QString::fromStdString(line).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
      const QChar sign = word.front();
      const bool press_only = sign == QLatin1Char('+');
      const bool release_only = sign == QLatin1Char('-');
      bool ok = false;
      const uint keysym = word.mid(press_only || release_only ? 1 : 0).toUInt(&ok, 16);
      if (!ok) {
        failure = QStringLiteral("not a keysym: ") + word;
        break;
      }
      if (!release_only)
        failure = key(session, keysym, true);
      if (failure.isEmpty() && !press_only)
        failure = key(session, keysym, false);
      if (!failure.isEmpty())
        break;
    }
    say(failure.isEmpty() ? "sent " + line : "failed " + failure.toStdString());
  }
  return 0;
}
