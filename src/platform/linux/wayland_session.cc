#include "platform/linux/wayland_session.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>

#include <wayland-client.h>

#include "core/base/text.h"
#include "platform/linux/wayland_paths.h"

namespace talvane {
namespace {

struct DisplayClose {
  void operator()(wl_display* display) const { wl_display_disconnect(display); }
};
struct RegistryDestroy {
  void operator()(wl_registry* registry) const { wl_registry_destroy(registry); }
};

void on_global(void* data, wl_registry*, std::uint32_t, const char* interface, std::uint32_t) {
  static_cast<std::set<std::string>*>(data)->insert(interface);
}
void on_global_remove(void*, wl_registry*, std::uint32_t) {}

constexpr wl_registry_listener kListener{on_global, on_global_remove};

}  // namespace

bool wayland_session() {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  return display != nullptr && !trim_unicode(display).empty();
}

Result<std::set<std::string>> wayland_globals() {
  const std::unique_ptr<wl_display, DisplayClose> display(wl_display_connect(nullptr));
  if (!display)
    return Error("cannot connect to the Wayland display");
  const std::unique_ptr<wl_registry, RegistryDestroy> registry(
      wl_display_get_registry(display.get()));
  std::set<std::string> globals;
  wl_registry_add_listener(registry.get(), &kListener, &globals);
  if (wl_display_roundtrip(display.get()) < 0)
    return Error("the Wayland display did not answer");
  return globals;
}

bool current_desktop_is(std::string_view name) {
  const char* desktops = std::getenv("XDG_CURRENT_DESKTOP");
  return desktops != nullptr && desktop_listed(desktops, name);
}

bool program_on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string_view folders = path == nullptr ? std::string_view() : std::string_view(path);
  while (!folders.empty()) {
    const auto end = folders.find(':');
    const std::string_view folder = folders.substr(0, end);
    folders = end == std::string_view::npos ? std::string_view() : folders.substr(end + 1);
    if (folder.empty())
      continue;
    const auto candidate = std::filesystem::path(folder) / program;
    if (::access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate))
      return true;
  }
  return false;
}

}  // namespace talvane
