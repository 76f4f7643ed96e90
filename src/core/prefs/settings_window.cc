#include "core/prefs/settings_window.h"

#include <mutex>
#include <utility>

#include "core/log/log.h"
#include "core/prefs/settings_controller.h"

namespace talvane {
namespace {

std::mutex g_controller_mutex;
// Never destroyed at exit: its window belongs to the desktop, which may be gone by then.
SettingsController* g_controller = nullptr;

SettingsController* current_controller() {
  std::lock_guard lock(g_controller_mutex);
  return g_controller;
}

}  // namespace

void install_settings_window(SettingsServices services) {
  auto* controller = new SettingsController(std::move(services));
  SettingsController* previous = nullptr;
  {
    std::lock_guard lock(g_controller_mutex);
    previous = std::exchange(g_controller, controller);
  }
  delete previous;
}

void show_settings_window(bool first_run) {
  SettingsController* controller = current_controller();
  if (controller == nullptr) {
    logger(kLogPrefs)->warn("settings window not installed (first_run={})", first_run);
    return;
  }
  controller->show(first_run);
}

}  // namespace talvane
