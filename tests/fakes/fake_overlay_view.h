// An overlay view that records what it was asked to show: "overlay: <text>", "overlay hidden",
// and "overlay view destroyed" when the last handle lets it go.
#pragma once

#include <string>

#include "fakes/timeline.h"
#include "platform/overlay_view.h"

namespace talvane::testing {

class FakeOverlayView : public OverlayView {
 public:
  explicit FakeOverlayView(Timeline& timeline) : timeline_(timeline) {}
  ~FakeOverlayView() override { timeline_.record("overlay view destroyed"); }

  void show_text(const std::string& text) override { timeline_.record("overlay: " + text); }
  void hide() override { timeline_.record("overlay hidden"); }

 private:
  Timeline& timeline_;
};

}  // namespace talvane::testing
