#include "platform/linux/workspace_wayland.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "core/log/log.h"

namespace talvane {
namespace {

// swaymsg answers at once; only a hung compositor reaches this.
constexpr std::chrono::milliseconds kSwayLimit{2000};

bool sway_socket_set() {
  const char* socket = std::getenv("SWAYSOCK");
  return socket != nullptr && socket[0] != '\0';
}

}  // namespace

WaylandWorkspace::WaylandWorkspace(ProgramRunner& programs)
    : programs_(programs), sway_(sway_socket_set()) {}

std::optional<SwayWindow> WaylandWorkspace::focused_window() {
  if (!sway_)
    return std::nullopt;
  const auto tree = programs_.run({"swaymsg", {"-r", "-t", "get_tree"}, kSwayLimit, {}});
  if (!tree || !tree->succeeded()) {
    logger(kLogPaste)->warn("cannot ask sway for the focused window: {}",
                            tree ? tree->standard_error : tree.error().to_string());
    return std::nullopt;
  }
  return focused_sway_window(tree->standard_output);
}

std::optional<FrontApplication> WaylandWorkspace::frontmost() {
  const auto window = focused_window();
  if (!window)
    return FrontApplication{0, ""};
  if (window->pid != own_pid()) {
    remembered_pid_ = window->pid;
    remembered_con_ = window->con_id;
    remembered_name_ = window->app_id;
  }
  return FrontApplication{window->pid, window->app_id};
}

std::int32_t WaylandWorkspace::own_pid() const {
  return static_cast<std::int32_t>(getpid());
}

std::optional<Activation> WaylandWorkspace::activate(std::int32_t pid) {
  if (!sway_ || pid != remembered_pid_)
    return std::nullopt;
  // The criteria are numbers of our own making: nothing in them comes from a window.
  const auto focused = programs_.run(
      {"swaymsg", {fmt::format("[con_id={}]", remembered_con_), "focus"}, kSwayLimit, {}});
  // sway fails the command when no window matches: the target has gone.
  if (!focused || !focused->succeeded())
    return std::nullopt;
  return Activation{remembered_name_, true};
}

Focus WaylandWorkspace::focus(std::int32_t target_pid) {
  const auto window = focused_window();
  // Without sway, or with no window focused or none that says its pid, nobody can be told.
  if (!window || window->pid <= 0)
    return Focus::Unknown;
  if (target_pid > 0 && window->pid == target_pid) {
    // Another window of the target's own application is not where the user was, but it is not
    // another application either.
    if (remembered_pid_ != target_pid || window->con_id == remembered_con_)
      return Focus::Target;
    return Focus::Unknown;
  }
  return window->pid == own_pid() ? Focus::Self : Focus::Other;
}

std::string WaylandWorkspace::focused_name() {
  const auto window = focused_window();
  if (!window)
    return {};
  return window->x11_class.empty() ? window->app_id : window->x11_class;
}

}  // namespace talvane
