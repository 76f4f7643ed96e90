// The window KWin has given the focus, which no Wayland protocol tells other programs: a small
// script loaded into KWin over D-Bus (org.kde.KWin's scripting) reports each activation to us
// on the session bus. The paste needs it on KDE Plasma, where terminals paste with their own
// chord.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <QObject>
#include <QString>

namespace talvane {

struct KWinWindow {
  std::string resource_class;  // the Wayland app_id, or WM_CLASS's class under XWayland
  std::string resource_name;   // WM_CLASS's instance under XWayland
};

class KWinActiveWindow final : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "com.tevrin.talvane.ActiveWindow")

 public:
  // Main thread. Writes the script to `script_file` and has KWin run it. Null (logged) when the
  // session bus has no KWin or KWin does not run it.
  static std::unique_ptr<KWinActiveWindow> open(const std::filesystem::path& script_file);
  ~KWinActiveWindow() override;

  // Any thread. The window KWin last reported as active; none before its first report.
  std::optional<KWinWindow> active() const;

 public slots:
  // Called by the script in KWin, through the session bus.
  Q_SCRIPTABLE void activated(const QString& resource_class, const QString& resource_name);

 private:
  KWinActiveWindow() = default;
  bool load(const std::filesystem::path& script_file);

  mutable std::mutex mutex_;
  std::optional<KWinWindow> active_;  // under mutex_
};

}  // namespace talvane
