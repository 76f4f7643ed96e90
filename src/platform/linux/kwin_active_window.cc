#include "platform/linux/kwin_active_window.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QRegularExpression>

#include <fmt/format.h>

#include "core/base/replace_file.h"
#include "core/log/log.h"

namespace talvane {
namespace {

const QString kKWin = QStringLiteral("org.kde.KWin");
const QString kScripting = QStringLiteral("org.kde.kwin.Scripting");
const QString kObjectPath = QStringLiteral("/com/tevrin/talvane/ActiveWindow");
// One name for the script, so that a later start replaces what an earlier one left in KWin.
const QString kPluginName = QStringLiteral("talvane_active_window");

// Plasma 5 names the window a client, Plasma 6 a window.
constexpr const char* kScript = R"(function report(w) {
  callDBus("%1", "%2", "com.tevrin.talvane.ActiveWindow", "activated",
           w ? String(w.resourceClass) : "", w ? String(w.resourceName) : "");
}
(workspace.windowActivated || workspace.clientActivated).connect(report);
report(workspace.activeWindow || workspace.activeClient);
)";

QDBusMessage scripting_call(const QString& path, const QString& interface, const QString& method,
                            const QVariantList& arguments) {
  QDBusMessage call = QDBusMessage::createMethodCall(kKWin, path, interface, method);
  call.setArguments(arguments);
  return QDBusConnection::sessionBus().call(call);
}

void unload_script() {
  scripting_call(QStringLiteral("/Scripting"), kScripting, QStringLiteral("unloadScript"),
                 {kPluginName});
}

}  // namespace

std::unique_ptr<KWinActiveWindow> KWinActiveWindow::open(const std::filesystem::path& script_file) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || bus.interface() == nullptr ||
      !bus.interface()->isServiceRegistered(kKWin).value()) {
    return nullptr;
  }
  std::unique_ptr<KWinActiveWindow> window(new KWinActiveWindow);
  if (!window->load(script_file))
    return nullptr;
  return window;
}

KWinActiveWindow::~KWinActiveWindow() {
  unload_script();
  QDBusConnection::sessionBus().unregisterObject(kObjectPath);
}

bool KWinActiveWindow::load(const std::filesystem::path& script_file) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  // The script is JavaScript with our bus name in it: only a name of the bus's own form goes in.
  const QString name = bus.baseService();
  if (!QRegularExpression(QStringLiteral("^:[0-9.]+$")).match(name).hasMatch() ||
      !bus.registerObject(kObjectPath, this, QDBusConnection::ExportScriptableSlots)) {
    logger(kLogPaste)->warn("KWin: cannot take its reports of the focused window");
    return false;
  }
  const Status written =
      replace_file(script_file, QString::fromLatin1(kScript).arg(name, kObjectPath).toStdString(),
                   std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  if (!written.ok()) {
    logger(kLogPaste)->warn("KWin: cannot write its script: {}", written.error().to_string());
    return false;
  }
  unload_script();
  const QDBusMessage loaded =
      scripting_call(QStringLiteral("/Scripting"), kScripting, QStringLiteral("loadScript"),
                     {QString::fromStdString(script_file.string()), kPluginName});
  const int id = loaded.type() == QDBusMessage::ReplyMessage && !loaded.arguments().isEmpty()
                     ? loaded.arguments().first().toInt()
                     : -1;
  if (id < 0) {
    logger(kLogPaste)->warn("KWin: its scripting did not load the focused-window script: {}",
                            loaded.errorMessage().toStdString());
    return false;
  }
  // Plasma 6 puts the script under /Scripting, Plasma 5 at the root.
  for (const QString& path :
       {QStringLiteral("/Scripting/Script%1").arg(id), QStringLiteral("/%1").arg(id)}) {
    if (scripting_call(path, QStringLiteral("org.kde.kwin.Script"), QStringLiteral("run"), {})
            .type() == QDBusMessage::ReplyMessage) {
      logger(kLogPaste)->info("KWin: told of the focused window, for the terminals' paste keys");
      return true;
    }
  }
  logger(kLogPaste)->warn("KWin: the focused-window script did not run");
  unload_script();
  return false;
}

std::optional<KWinWindow> KWinActiveWindow::active() const {
  std::lock_guard lock(mutex_);
  return active_;
}

void KWinActiveWindow::activated(const QString& resource_class, const QString& resource_name) {
  std::lock_guard lock(mutex_);
  active_ = KWinWindow{resource_class.toStdString(), resource_name.toStdString()};
}

}  // namespace talvane
