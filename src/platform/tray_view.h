// The status menu's icon in the desktop's tray, as each platform shows it. Main thread only.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "core/shell/status_menu.h"

namespace talvane {

struct TrayHandlers {
  // The user chose an item; receives the item as it was given to set_items.
  std::function<void(const MenuItem& item)> on_choice;
  // A menu is about to open: its items may still be replaced.
  std::function<void(MenuId menu)> on_open;
};

class TrayView {
 public:
  virtual ~TrayView() = default;
  // Whether the desktop shows tray icons at the moment. Without a tray the icon stays
  // unseen until one starts.
  virtual bool tray_available() = 0;
  // Puts the icon in the tray with the Status menu and reports what the user does with it.
  virtual void show(const std::string& tool_tip, TrayHandlers handlers) = 0;
  // Replaces every item of a menu. An item whose `submenu` names a submenu opens that one.
  virtual void set_items(MenuId menu, const std::vector<MenuItem>& items) = 0;
  // Retitles one item; an index past the end changes nothing.
  virtual void set_title(MenuId menu, std::size_t index, const std::string& title) = 0;
};

}  // namespace talvane
