#include "platform/linux/workspace_wayland.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "core/base/text.h"
#include "core/log/log.h"

namespace talvane {
namespace {

// swaymsg answers at once; only a hung compositor reaches this.
constexpr std::chrono::milliseconds kSwayLimit{2000};

bool sway_socket_set() {
  const char* socket = std::getenv("SWAYSOCK");
  return socket != nullptr && socket[0] != '\0';
}

// The name of the application a window belongs to: an X11 window's class, else its app_id.
const std::string& application_name(const SwayWindow& window) {
  return window.x11_class.empty() ? window.app_id : window.x11_class;
}

// Whether both windows name their application and the names differ. Letter case is not
// trusted to tell applications apart: an X11 class and a Wayland app_id of one program often
// differ in it.
bool applications_differ(const SwayWindow& one, const SwayWindow& other) {
  const std::string& one_name = application_name(one);
  const std::string& other_name = application_name(other);
  return !one_name.empty() && !other_name.empty() &&
         fold_ascii_lower(one_name) != fold_ascii_lower(other_name);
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
  if (window->pid != own_pid())
    remembered_ = *window;
  return FrontApplication{window->pid, window->app_id};
}

std::int32_t WaylandWorkspace::own_pid() const {
  return static_cast<std::int32_t>(getpid());
}

std::optional<Activation> WaylandWorkspace::activate(std::int32_t pid) {
  if (!sway_ || pid != remembered_.pid)
    return std::nullopt;
  // The criteria are numbers of our own making: nothing in them comes from a window.
  const auto focused = programs_.run(
      {"swaymsg", {fmt::format("[con_id={}]", remembered_.con_id), "focus"}, kSwayLimit, {}});
  // sway fails the command when no window matches: the target has gone.
  if (!focused || !focused->succeeded())
    return std::nullopt;
  return Activation{remembered_.app_id, true};
}

Focus WaylandWorkspace::focus(std::int32_t target_pid) {
  const auto window = focused_window();
  // Without sway, or with no window focused, nobody can be told.
  if (!window)
    return Focus::Unknown;
  // A window that does not say its pid (an X11 one without _NET_WM_PID) could belong to anyone,
  // the target included; unless its application is not that of the window the target was
  // remembered by.
  if (window->pid <= 0) {
    if (target_pid > 0 && remembered_.pid == target_pid && window->con_id != remembered_.con_id &&
        applications_differ(*window, remembered_))
      return Focus::Other;
    return Focus::Unknown;
  }
  if (target_pid > 0 && window->pid == target_pid) {
    // Another window of the target's own application is not where the user was, but it is not
    // another application either.
    if (remembered_.pid != target_pid || window->con_id == remembered_.con_id)
      return Focus::Target;
    return Focus::Unknown;
  }
  return window->pid == own_pid() ? Focus::Self : Focus::Other;
}

std::string WaylandWorkspace::focused_name() {
  const auto window = focused_window();
  if (!window)
    return {};
  return application_name(*window);
}

}  // namespace talvane
