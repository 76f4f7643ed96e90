// The front application as the window manager reports it (EWMH), and bringing it back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/linux/x11_window.h"
#include "platform/workspace.h"

namespace talvane {

class X11Workspace final : public Workspace {
 public:
  // Main thread only, like every call below.
  static Result<std::unique_ptr<X11Workspace>> open();

  // Pid 0 when no window is active or the active one does not say its pid: the next paste
  // then goes where the focus is.
  std::optional<FrontApplication> frontmost() override;
  std::int32_t own_pid() const override;
  // Asks the window manager to activate the window remembered with `pid` by frontmost() (or, if
  // that has gone, the process's first listed window, which is remembered instead). ok: the
  // window was already active or the request went out.
  std::optional<Activation> activate(std::int32_t pid) override;
  // Target only for the remembered window itself: one round trip for the active window, one
  // for its pid.
  Focus focus(std::int32_t target_pid) override;
  // The WM_CLASS name of the active window.
  std::string focused_name() override;

 private:
  explicit X11Workspace(DisplayHandle display) : display_(std::move(display)) {}

  DisplayHandle display_;
  std::int32_t remembered_pid_ = 0;
  XWindowId remembered_window_ = 0;
};

}  // namespace talvane
