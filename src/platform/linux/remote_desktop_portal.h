// Key presses for Wayland windows through the desktop's RemoteDesktop portal
// (org.freedesktop.portal.RemoteDesktop on the session bus, GNOME and KDE), where the compositor
// offers no virtual keyboard. The user allows keyboard control once in the dialog the desktop
// shows; the restore token the portal gives back, kept in an owner-only file, lets later starts
// skip the dialog. Spoken to through Qt D-Bus, as the GlobalShortcuts portal is.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include <QObject>
#include <QString>
#include <QVariantMap>

namespace talvane {

inline const QString kRemoteDesktopInterface =
    QStringLiteral("org.freedesktop.portal.RemoteDesktop");

struct KeysymEvent {
  int keysym = 0;  // X11 keysym
  bool pressed = false;
};

class RemoteDesktopPortal final : public QObject {
  Q_OBJECT

 public:
  // Main thread. Asks the portal for a keyboard session, with the token in `token_file` when
  // there is one, and returns without waiting for the user. Null when the portal refuses a
  // session.
  static std::unique_ptr<RemoteDesktopPortal> open(std::filesystem::path token_file);

  // Any thread. Sends the keysyms' presses and releases in order; true only when the session was
  // allowed and the portal took every one. Keys left down by a failure are released.
  bool send_keysyms(const std::vector<KeysymEvent>& events);

 private slots:
  void session_created(uint response, const QVariantMap& results);
  void devices_selected(uint response, const QVariantMap& results);
  void started(uint response, const QVariantMap& results);

 private:
  explicit RemoteDesktopPortal(std::filesystem::path token_file);
  bool create_session();
  // Watches the Response of the request made with `token`, then makes `call` with it.
  bool request(const QString& token, const char* slot, const QString& method,
               QVariantList arguments);
  bool notify(const QString& session, int keysym, bool pressed);

  std::filesystem::path token_file_;
  QString session_;  // main thread
  std::mutex mutex_;
  QString started_session_;  // under mutex_: the session once the user allowed it
};

}  // namespace talvane
