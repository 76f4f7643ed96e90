#include "platform/linux/overlay_qt.h"

#include <algorithm>

#include <QCoreApplication>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>
#include <QWidget>
#include <QtMath>

#include "core/log/log.h"
#include "platform/linux/overlay_layer_surface.h"
#include "platform/linux/x11_window.h"

#include <X11/Xlib.h>

namespace talvane {
namespace {

constexpr qreal kCornerRadius = 12;
// Positions inside the pill. The design measures from the pill's bottom edge; these are the
// same places measured from its top: highlight y 26 h 1 → 34 - 26 - 1, label y 7 h 18 → 34 - 7
// - 18.
constexpr QRectF kHighlightRect{16, 7, 168, 1};
constexpr QRect kLabelRect{8, 9, 184, 18};
constexpr int kTextPixelSize = 13;  // the design's 13 points are logical pixels, not 1/72 inch
// A layer surface is placed by its own bottom edge, which lies this far below the pill's.
constexpr int kLayerBottomMargin = kPillBottomMargin - (kOverlayHeight - kPillRect.bottom() - 1);

QColor rgba(double r, double g, double b, double a) {
  return QColor::fromRgbF(r, g, b, a);
}

QPainterPath pill_path(const QRectF& rect) {
  QPainterPath path;
  path.addRoundedRect(rect, kCornerRadius, kCornerRadius);
  return path;
}

// Without a compositing manager an ARGB window's transparent parts show black; then the window
// is cut to the pill's shape instead (the glow is lost, the pill looks right).
bool compositor_running() {
  auto display = open_display();
  if (!display)
    return false;
  Display* dpy = display->get();
  const std::string selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(dpy));
  return XGetSelectionOwner(dpy, XInternAtom(dpy, selection.c_str(), False)) != 0;
}

class Pill final : public QWidget {
 public:
  Pill(QWidget* parent, bool with_glow) : QWidget(parent) {
    setGeometry(kPillRect);
    setAttribute(Qt::WA_TranslucentBackground);
    // The blur costs the main thread time at every paint; without a compositor it would be
    // cut away by the window's shape anyway.
    if (with_glow) {
      auto* glow = new QGraphicsDropShadowEffect(this);
      glow->setColor(rgba(0.4, 0.88, 1.0, 0.22));
      glow->setBlurRadius(10);
      glow->setOffset(0, 0);
      setGraphicsEffect(glow);
    }
  }

  void set_text(const QString& text) {
    text_ = text;
    update();
  }
  const QString& text() const { return text_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(rect());
    painter.fillPath(pill_path(bounds), rgba(0.11, 0.11, 0.12, 0.88));  // dark HUD fill

    painter.setPen(Qt::NoPen);
    painter.setBrush(rgba(1, 1, 1, 0.32));
    painter.drawRoundedRect(kHighlightRect, 0.5, 0.5);

    // The border lies inside the pill's edge, as a layer border does.
    constexpr qreal kBorderWidth = 0.75;
    QPen border(rgba(0.35, 0.82, 1.0, 0.38), kBorderWidth);
    painter.setPen(border);
    painter.setBrush(Qt::NoBrush);
    const qreal inset = kBorderWidth / 2;
    painter.drawPath(pill_path(bounds.adjusted(inset, inset, -inset, -inset)));

    QFont font = painter.font();
    font.setPixelSize(kTextPixelSize);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(kLabelRect, Qt::AlignCenter | Qt::TextSingleLine, text_);
  }

 private:
  QString text_;
};

std::optional<QRect> primary_available_area() {
  if (QScreen* screen = QGuiApplication::primaryScreen())
    return screen->availableGeometry();
  return std::nullopt;
}

}  // namespace

QPoint overlay_origin(const std::optional<QRect>& available) {
  if (!available)
    return kOverlayFallbackOrigin;
  const int x = available->x() + (available->width() - kOverlayWidth) / 2;
  const int pill_bottom = available->y() + available->height() - kPillBottomMargin;
  return {x, pill_bottom - kPillRect.bottom() - 1};
}

class QtOverlayView::Window final : public QWidget {
 public:
  explicit Window(bool composited)
      : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                             Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput |
                             Qt::X11BypassWindowManagerHint) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(kOverlayWidth, kOverlayHeight);
    move(overlay_origin(primary_available_area()));
    pill_ = new Pill(this, composited);
    if (!composited) {
      setMask(QRegion(pill_path(QRectF(kPillRect)).toFillPolygon().toPolygon()));
    }
  }

  Pill& pill() { return *pill_; }

  // The first show of a window loads its font and sets up its buffers, which takes tens of
  // milliseconds; a key's release would wait behind that in the event loop and lengthen the
  // recording. So it is done once at start-up, out of sight.
  void warm_up() {
    const QPoint origin = pos();
    move(-4 * kOverlayWidth, -4 * kOverlayHeight);
    pill_->set_text("Transcribing…");
    show();
    QCoreApplication::processEvents();
    QWidget::hide();
    pill_->set_text({});
    move(origin);
  }

  // The window as drawn, for a surface that is not Qt's: `scale` device pixels a logical one.
  QImage image(int scale) {
    QImage image(size() * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
  }

 private:
  Pill* pill_ = nullptr;  // owned by the window
};

QtOverlayView::QtOverlayView() {
  wayland_ = QGuiApplication::platformName() == QStringLiteral("wayland");
  if (!wayland_) {
    window_ = std::make_unique<Window>(compositor_running());
    window_->warm_up();
    return;
  }
  // On Wayland a window of ours would take the keyboard focus from where the text goes as it
  // appears; a layer surface does not. Every Wayland compositor composites.
  window_ = std::make_unique<Window>(true);
  QScreen* screen = QGuiApplication::primaryScreen();
  scale_ = screen != nullptr ? std::max(1, qCeil(screen->devicePixelRatio())) : 1;
  layer_ = OverlayLayerSurface::open(window_->size(), scale_, kLayerBottomMargin);
  if (layer_) {
    // Loads the font now rather than at the first show, as warm_up() does for the window.
    window_->pill().set_text("Transcribing…");
    window_->image(scale_);
    window_->pill().set_text({});
  } else {
    logger(kLogShell)->warn(
        "overlay: not shown: this compositor offers no layer shell, and a window would take the "
        "keyboard focus from the application the text goes to");
  }
}

QtOverlayView::~QtOverlayView() = default;

void QtOverlayView::show_text(const std::string& text) {
  window_->pill().set_text(QString::fromStdString(text));
  if (wayland_) {
    if (layer_)
      layer_->show(window_->image(scale_));
    return;
  }
  window_->show();
  // Override-redirect windows are stacked by us, not the window manager: keep it on top.
  window_->raise();
}

bool QtOverlayView::shows() const {
  return !wayland_ || layer_ != nullptr;
}

std::string QtOverlayView::text() const {
  return window_->pill().text().toStdString();
}

void QtOverlayView::hide() {
  if (!wayland_)
    window_->hide();
  else if (layer_)
    layer_->hide();
}

QWidget& QtOverlayView::window() {
  return *window_;
}

}  // namespace talvane
