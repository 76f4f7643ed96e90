// Where the overlay's window goes on a screen measured from its bottom-left corner, as AppKit
// measures: centred on the screen's visible area, the pill's lower edge a little above it.
#pragma once

#include <optional>

namespace talvane {

struct PointRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  friend bool operator==(const PointRect&, const PointRect&) = default;
};

struct PointOrigin {
  double x = 0;
  double y = 0;

  friend bool operator==(const PointOrigin&, const PointOrigin&) = default;
};

// The window's content size; the pill sits inside it with this much room on every side for
// its glow.
inline constexpr double kOverlayWindowWidth = 236;
inline constexpr double kOverlayWindowHeight = 70;
inline constexpr double kOverlayPillInset = 18;
// Between the pill's lower edge and the bottom of the visible area.
inline constexpr double kOverlayPillBottomMargin = 28;
// Where the window goes when there is no main screen.
inline constexpr PointOrigin kOverlayFallbackOrigin{282, 10};

// The window's origin for the main screen's visible frame, or for none.
PointOrigin overlay_window_origin(const std::optional<PointRect>& visible_frame);

}  // namespace talvane
