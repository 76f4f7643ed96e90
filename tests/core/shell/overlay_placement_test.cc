#include "core/shell/overlay_placement.h"

#include <gtest/gtest.h>

namespace talvane {
namespace {

TEST(OverlayPlacement, CentresOnTheVisibleFrameWithThePillAboveItsBottom) {
  struct Case {
    PointRect visible;
    PointOrigin expected;
  };
  const Case cases[] = {
      // A laptop screen whose Dock sits at the bottom: the visible frame starts above it.
      {{0, 80, 1440, 795}, {602, 90}},
      // A second screen left of the main one has negative coordinates.
      {{-1920, 0, 1920, 1055}, {-1078, 10}},
      // Odd widths give half points, which AppKit places as they are.
      {{0, 0, 1281, 800}, {522.5, 10}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(overlay_window_origin(c.visible), c.expected)
        << c.visible.x << "," << c.visible.y << " " << c.visible.width;
  }
}

TEST(OverlayPlacement, WithoutAScreenTheWindowGoesToTheFixedPlace) {
  EXPECT_EQ(overlay_window_origin(std::nullopt), (PointOrigin{282, 10}));
}

}  // namespace
}  // namespace talvane
