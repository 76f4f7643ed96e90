#include "platform/linux/remote_desktop_portal.h"

#include <fstream>
#include <string>
#include <utility>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>

#include "core/base/replace_file.h"
#include "core/log/log.h"
#include "platform/linux/desktop_portal.h"

namespace talvane {
namespace {

// SelectDevices' device types and persist mode: the keyboard only, kept until revoked.
constexpr uint kKeyboard = 1;
constexpr uint kPersistUntilRevoked = 2;

QString read_restore_token(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string token;
  std::getline(in, token);
  return QString::fromStdString(token);
}

}  // namespace

std::unique_ptr<RemoteDesktopPortal> RemoteDesktopPortal::open(std::filesystem::path token_file) {
  std::unique_ptr<RemoteDesktopPortal> portal(new RemoteDesktopPortal(std::move(token_file)));
  if (!portal->create_session())
    return nullptr;
  return portal;
}

RemoteDesktopPortal::RemoteDesktopPortal(std::filesystem::path token_file)
    : token_file_(std::move(token_file)) {}

bool RemoteDesktopPortal::request(const QString& token, const char* slot, const QString& method,
                                  QVariantList arguments) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  bus.connect(kPortalService, portal_request_path(token), kPortalRequest,
              QStringLiteral("Response"), this, slot);
  QDBusMessage call =
      QDBusMessage::createMethodCall(kPortalService, kPortalPath, kRemoteDesktopInterface, method);
  call.setArguments(arguments);
  const QDBusMessage reply = bus.call(call);
  if (reply.type() != QDBusMessage::ReplyMessage) {
    logger(kLogPaste)->warn("RemoteDesktop portal: {} failed: {}", method.toStdString(),
                            reply.errorMessage().toStdString());
    return false;
  }
  return true;
}

bool RemoteDesktopPortal::create_session() {
  const QString token = QStringLiteral("talvane_remote_session");
  return request(
      token, SLOT(session_created(uint, QVariantMap)), QStringLiteral("CreateSession"),
      {QVariantMap{{QStringLiteral("handle_token"), token},
                   {QStringLiteral("session_handle_token"), QStringLiteral("talvane_remote")}}});
}

void RemoteDesktopPortal::session_created(uint response, const QVariantMap& results) {
  session_ = results.value(QStringLiteral("session_handle")).toString();
  if (response != 0 || session_.isEmpty()) {
    logger(kLogPaste)->warn("RemoteDesktop portal: the session was refused ({})", response);
    return;
  }
  const QString token = QStringLiteral("talvane_remote_devices");
  QVariantMap options{{QStringLiteral("handle_token"), token},
                      {QStringLiteral("types"), kKeyboard},
                      {QStringLiteral("persist_mode"), kPersistUntilRevoked}};
  if (const QString restore = read_restore_token(token_file_); !restore.isEmpty())
    options.insert(QStringLiteral("restore_token"), restore);
  request(token, SLOT(devices_selected(uint, QVariantMap)), QStringLiteral("SelectDevices"),
          {QVariant::fromValue(QDBusObjectPath(session_)), options});
}

void RemoteDesktopPortal::devices_selected(uint response, const QVariantMap&) {
  if (response != 0) {
    logger(kLogPaste)->warn("RemoteDesktop portal: the keyboard was refused ({})", response);
    return;
  }
  const QString token = QStringLiteral("talvane_remote_start");
  if (request(token, SLOT(started(uint, QVariantMap)), QStringLiteral("Start"),
              {QVariant::fromValue(QDBusObjectPath(session_)), QString(),
               QVariantMap{{QStringLiteral("handle_token"), token}}})) {
    logger(kLogPaste)->info(
        "RemoteDesktop portal: asked to control the keyboard for pasting; the desktop may ask "
        "the user to allow it");
  }
}

void RemoteDesktopPortal::started(uint response, const QVariantMap& results) {
  if (response != 0 || (results.value(QStringLiteral("devices")).toUInt() & kKeyboard) == 0) {
    logger(kLogPaste)->warn(
        "RemoteDesktop portal: keyboard control was not allowed ({}); dictated text is only "
        "copied",
        response);
    return;
  }
  // The token itself never reaches the log: it lets whoever holds it skip the user's consent.
  if (const QString restore = results.value(QStringLiteral("restore_token")).toString();
      !restore.isEmpty()) {
    std::error_code ignored;
    std::filesystem::create_directories(token_file_.parent_path(), ignored);
    const Status stored =
        replace_file(token_file_, restore.toStdString(),
                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    if (!stored.ok())
      logger(kLogPaste)->warn("RemoteDesktop portal: cannot keep the restore token: {}",
                              stored.error().to_string());
  }
  {
    std::lock_guard lock(mutex_);
    started_session_ = session_;
  }
  logger(kLogPaste)->info("RemoteDesktop portal: keyboard control allowed");
}

bool RemoteDesktopPortal::notify(const QString& session, int keysym, bool pressed) {
  QDBusMessage call = QDBusMessage::createMethodCall(
      kPortalService, kPortalPath, kRemoteDesktopInterface, QStringLiteral("NotifyKeyboardKeysym"));
  call << QVariant::fromValue(QDBusObjectPath(session)) << QVariantMap() << keysym
       << static_cast<uint>(pressed ? 1 : 0);
  const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
  if (reply.type() != QDBusMessage::ReplyMessage) {
    logger(kLogPaste)->warn("RemoteDesktop portal: a key was refused: {}",
                            reply.errorMessage().toStdString());
    return false;
  }
  return true;
}

bool RemoteDesktopPortal::send_keysyms(const std::vector<KeysymEvent>& events) {
  QString session;
  {
    std::lock_guard lock(mutex_);
    session = started_session_;
  }
  if (session.isEmpty()) {
    logger(kLogPaste)->warn("RemoteDesktop portal: keyboard control is not allowed (yet)");
    return false;
  }
  std::vector<int> down;
  for (const KeysymEvent& event : events) {
    if (!notify(session, event.keysym, event.pressed)) {
      for (auto key = down.rbegin(); key != down.rend(); ++key)
        notify(session, *key, false);
      return false;
    }
    if (event.pressed)
      down.push_back(event.keysym);
    else
      std::erase(down, event.keysym);
  }
  return true;
}

}  // namespace talvane
