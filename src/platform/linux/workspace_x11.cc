#include "platform/linux/workspace_x11.h"

#include <unistd.h>

namespace talvane {
namespace {

// Whether both windows name their application class and the names differ.
bool classes_differ(_XDisplay* display, XWindowId one, XWindowId other) {
  const auto one_class = window_class(display, one);
  const auto other_class = window_class(display, other);
  return one_class && other_class && !one_class->class_name.empty() &&
         !other_class->class_name.empty() && one_class->class_name != other_class->class_name;
}

}  // namespace

Result<std::unique_ptr<X11Workspace>> X11Workspace::open() {
  auto display = open_display();
  if (!display)
    return std::move(display).error().context("workspace");
  return std::unique_ptr<X11Workspace>(new X11Workspace(std::move(display).value()));
}

std::optional<FrontApplication> X11Workspace::frontmost() {
  const auto window = active_window(display_.get());
  // The desktop itself has the focus (or no window manager names an active window): no
  // application to bring back, and an older target must not be pasted into by mistake.
  if (!window)
    return FrontApplication{0, ""};
  // A window without _NET_WM_PID still gets pasted into: pid 0 means "no activation, paste
  // where the focus is", which keeps an older target from being brought back by mistake.
  const std::int32_t pid = window_pid(display_.get(), *window).value_or(0);
  if (pid != 0 && pid != own_pid()) {
    remembered_pid_ = pid;
    remembered_window_ = *window;
  }
  return FrontApplication{pid, window_app_name(display_.get(), *window)};
}

std::int32_t X11Workspace::own_pid() const {
  return static_cast<std::int32_t>(getpid());
}

std::optional<Activation> X11Workspace::activate(std::int32_t pid) {
  _XDisplay* display = display_.get();
  std::optional<XWindowId> window;
  if (pid == remembered_pid_ && window_pid(display, remembered_window_) == pid) {
    window = remembered_window_;
  } else {
    window = find_client_window(display, pid);
  }
  if (!window)
    return std::nullopt;
  // The window the request went to is the one focus() looks for from now on.
  remembered_pid_ = pid;
  remembered_window_ = *window;

  Activation result{window_app_name(display, *window), true};
  if (active_window(display) != window)
    result.ok = request_activation(display, *window);
  return result;
}

Focus X11Workspace::focus(std::int32_t target_pid) {
  _XDisplay* display = display_.get();
  const auto window = active_window(display);
  if (!window)
    return Focus::Unknown;
  const std::optional<std::int32_t> pid = window_pid(display, *window);
  // A window that does not say its pid could belong to anyone, the target included; unless
  // its class shows it is another application's than the window the target was remembered by.
  if (!pid) {
    if (target_pid > 0 && remembered_pid_ == target_pid && *window != remembered_window_ &&
        classes_differ(display, *window, remembered_window_))
      return Focus::Other;
    return Focus::Unknown;
  }
  if (target_pid > 0 && *pid == target_pid) {
    // Another window of the target (a dialog, a second document) is not where the user was,
    // but it is the target's application, not another one. The window manager may call the
    // target active before the keyboard focus has moved there: keys would still go elsewhere.
    if ((remembered_pid_ != target_pid || *window == remembered_window_) &&
        has_input_focus(display, *window))
      return Focus::Target;
    return Focus::Unknown;
  }
  return *pid == own_pid() ? Focus::Self : Focus::Other;
}

std::string X11Workspace::focused_name() {
  const auto window = active_window(display_.get());
  return window ? window_app_name(display_.get(), *window) : std::string();
}

}  // namespace talvane
