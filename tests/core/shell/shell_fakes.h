// In-memory tray view and application actions for the status menu's tests.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/shell/status_menu.h"
#include "platform/app_actions.h"
#include "platform/tray_view.h"

namespace talvane::testing {

class FakeTrayView : public TrayView {
 public:
  bool available = true;
  bool shown = false;
  std::string tool_tip;
  TrayHandlers handlers;
  std::map<MenuId, std::vector<MenuItem>> menus;

  bool tray_available() override { return available; }
  void show(const std::string& tip, TrayHandlers given) override {
    shown = true;
    tool_tip = tip;
    handlers = std::move(given);
  }
  void set_items(MenuId menu, const std::vector<MenuItem>& items) override { menus[menu] = items; }
  void set_title(MenuId menu, std::size_t index, const std::string& title) override {
    if (index < menus[menu].size())
      menus[menu][index].title = title;
  }

  // The titles of a menu's checked items.
  std::vector<std::string> checked(MenuId menu) const {
    std::vector<std::string> titles;
    if (const auto found = menus.find(menu); found != menus.end()) {
      for (const MenuItem& item : found->second) {
        if (item.checked)
          titles.push_back(item.title);
      }
    }
    return titles;
  }
  // The item of a menu that stands for `data`; fails the lookup with an empty item.
  MenuItem item_for(MenuId menu, const std::string& data) const {
    if (const auto found = menus.find(menu); found != menus.end()) {
      for (const MenuItem& item : found->second) {
        if (item.data == data)
          return item;
      }
    }
    return {};
  }
};

class FakeAppActions : public AppActions {
 public:
  std::vector<std::filesystem::path> opened;
  std::vector<std::string> urls;
  int abouts = 0;
  int activations = 0;
  int quits = 0;

  void open_file(const std::filesystem::path& file) override { opened.push_back(file); }
  void show_about() override { ++abouts; }
  void open_url(const std::string& url) override { urls.push_back(url); }
  void activate() override { ++activations; }
  void quit() override { ++quits; }
};

}  // namespace talvane::testing
