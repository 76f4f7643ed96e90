// The running applications in a Wayland session. Wayland tells no client which window has the
// focus; sway does, through its IPC (swaymsg), so there the target is remembered and brought
// back as on X11. Elsewhere the front is pid 0: the paste goes where the focus is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/proc/program_runner.h"
#include "platform/linux/sway_tree.h"
#include "platform/workspace.h"

namespace talvane {

class WaylandWorkspace final : public Workspace {
 public:
  // `programs` runs swaymsg and must outlive this.
  explicit WaylandWorkspace(ProgramRunner& programs);

  // Whether sway answers: focus is then known and targets can be brought back.
  bool knows_focus() const { return sway_; }
  // Any thread. The focused window now; none without sway or when no window has the focus.
  std::optional<SwayWindow> focused_window();

  std::optional<FrontApplication> frontmost() override;
  std::int32_t own_pid() const override;
  std::optional<Activation> activate(std::int32_t pid) override;
  Focus focus(std::int32_t target_pid) override;
  std::string focused_name() override;

 private:
  ProgramRunner& programs_;
  bool sway_;
  // The window remembered with its pid: the one to bring back, not just any of the target's.
  SwayWindow remembered_;
};

}  // namespace talvane
