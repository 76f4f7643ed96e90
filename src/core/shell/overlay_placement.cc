#include "core/shell/overlay_placement.h"

namespace talvane {

PointOrigin overlay_window_origin(const std::optional<PointRect>& visible_frame) {
  if (!visible_frame)
    return kOverlayFallbackOrigin;
  return {visible_frame->x + (visible_frame->width - kOverlayWindowWidth) * 0.5,
          visible_frame->y + kOverlayPillBottomMargin - kOverlayPillInset};
}

}  // namespace talvane
