// The recording overlay: a small dark pill with one line of white text near the bottom centre
// of the primary screen. It never takes the focus and lets every click through: on X11 a window
// the window manager leaves alone, on Wayland a layer surface drawn from that same window, and
// nothing on a Wayland compositor without a layer shell, where any window takes the focus.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <QPoint>
#include <QRect>

#include "platform/overlay_view.h"

class QWidget;

namespace talvane {

class OverlayLayerSurface;

// Window and pill geometry, in logical pixels.
inline constexpr int kOverlayWidth = 236;
inline constexpr int kOverlayHeight = 70;
inline constexpr QRect kPillRect{18, 18, 200, 34};
// Space between the pill's lower edge and the bottom of the screen's available area.
inline constexpr int kPillBottomMargin = 28;
// Where the window goes when there is no screen to centre on.
inline constexpr QPoint kOverlayFallbackOrigin{282, 10};

// The window's top-left corner for a screen's available area (empty: no screen).
QPoint overlay_origin(const std::optional<QRect>& available);

// Main thread only, with a QApplication that outlives it. Starts hidden.
class QtOverlayView final : public OverlayView {
 public:
  QtOverlayView();
  ~QtOverlayView() override;

  void show_text(const std::string& text) override;
  void hide() override;
  // The text shown last, whether or not the window is up.
  std::string text() const;
  // Whether show_text() puts anything on the screen: not on a Wayland compositor without a
  // layer shell.
  bool shows() const;

  // The window itself, for inspection. On Wayland it is drawn but never shown.
  QWidget& window();

 private:
  class Window;
  std::unique_ptr<Window> window_;
  bool wayland_ = false;
  std::unique_ptr<OverlayLayerSurface> layer_;  // on Wayland, where the compositor has one
  int scale_ = 1;                               // the layer surface's device pixels per pixel
};

}  // namespace talvane
