// The status menu in the desktop's tray: a QSystemTrayIcon whose context menu holds the
// Status menu, with the Shortcut and Microphone submenus.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <QIcon>

#include "platform/tray_view.h"

class QMenu;
class QSystemTrayIcon;

namespace talvane {

// Main thread only, with a QApplication that outlives it.
class QtTrayView final : public TrayView {
 public:
  explicit QtTrayView(const QIcon& icon);
  ~QtTrayView() override;

  bool tray_available() override;
  void show(const std::string& tool_tip, TrayHandlers handlers) override;
  void set_items(MenuId menu, const std::vector<MenuItem>& items) override;
  void set_title(MenuId menu, std::size_t index, const std::string& title) override;

  // For inspection.
  QSystemTrayIcon& icon();
  QMenu& menu(MenuId menu);

 private:
  struct Widgets;
  std::unique_ptr<Widgets> widgets_;
  TrayHandlers handlers_;
};

}  // namespace talvane
