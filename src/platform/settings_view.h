// The settings window as each platform draws it. Main thread only.
#pragma once

namespace talvane {

class SettingsView {
 public:
  virtual ~SettingsView() = default;
};

}  // namespace talvane
