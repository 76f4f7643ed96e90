// Key injection in a Wayland session: no permission to ask for, only what the compositor and the
// installed programs offer. Looked at once: neither changes while the process runs.
#pragma once

#include <optional>
#include <string>

#include "platform/accessibility.h"
#include "platform/linux/wayland_paths.h"

namespace talvane {

class WaylandAccessibility final : public Accessibility {
 public:
  // Logs the session's paths in one line.
  explicit WaylandAccessibility(WaylandPaths paths);

  const WaylandPaths& paths() const { return paths_; }
  bool api_disabled() override { return !paths_.can_paste(); }
  std::optional<std::string> injection_unavailable() override;
  void prompt_for_trust() override {}
  // Main thread: a message saying what this session lacks and what can be done about it.
  void open_settings_page() override;

 private:
  WaylandPaths paths_;
};

}  // namespace talvane
