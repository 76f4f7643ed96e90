// The recording overlay's window as each platform draws it. Main thread only.
#pragma once

#include <string>

namespace talvane {

class OverlayView {
 public:
  virtual ~OverlayView() = default;
  // Replaces the status line and brings the overlay to the front without taking the focus.
  virtual void show_text(const std::string& text) = 0;
  virtual void hide() = 0;
};

}  // namespace talvane
