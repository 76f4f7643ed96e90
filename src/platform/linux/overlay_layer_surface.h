// The overlay's surface in a Wayland session: a layer-shell surface on the compositor's overlay
// layer. A toplevel window is given the keyboard focus when it appears, whatever Qt asks for; a
// layer surface that wants no keyboard never gets it, and with an empty input region clicks go
// through it. It has a connection to the compositor of its own, served by Qt's event loop, as
// Qt offers no layer shell. Main thread only, with a QCoreApplication that outlives it.
#pragma once

#include <memory>

#include <QImage>
#include <QSize>

namespace talvane {

class OverlayLayerSurface {
 public:
  // A surface of `size` logical pixels drawn at `scale` device pixels each, centred at the
  // bottom of the output the compositor picks, `bottom_margin` above its edge (panels' room
  // left out). None when the compositor offers no layer shell or cannot be reached.
  static std::unique_ptr<OverlayLayerSurface> open(QSize size, int scale, int bottom_margin);
  ~OverlayLayerSurface();
  OverlayLayerSurface(const OverlayLayerSurface&) = delete;
  OverlayLayerSurface& operator=(const OverlayLayerSurface&) = delete;

  // Shows `image` or replaces what is shown: the surface's size times its scale, in
  // Format_ARGB32_Premultiplied.
  void show(const QImage& image);
  void hide();

  struct Connection;  // the compositor's objects; public for the protocol's listeners

 private:
  explicit OverlayLayerSurface(std::unique_ptr<Connection> connection);
  std::unique_ptr<Connection> connection_;
};

}  // namespace talvane
