// The overlay window on a real X server: where it sits, what it shows, and that it neither
// takes the focus nor catches clicks.
#include "platform/linux/overlay_qt.h"

#include <gtest/gtest.h>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QProcess>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include "event_loop.h"

namespace talvane {
namespace {

using testing::spin_for;
using testing::spin_until;

TEST(OverlayOrigin, BottomCentreOfTheAvailableAreaOrTheFallback) {
  struct Case {
    std::optional<QRect> available;
    QPoint origin;
  };
  const Case cases[] = {
      {QRect(0, 0, 1280, 800), {522, 720}},
      // A panel on top and one on the left: the area starts further in.
      {QRect(100, 50, 1000, 700), {482, 670}},
      {QRect(0, 0, 1279, 800), {521, 720}},
      {std::nullopt, {282, 10}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(overlay_origin(c.available), c.origin);
    if (c.available) {
      // The pill's lower edge is 28 pixels above the area's bottom.
      const int pill_bottom = c.origin.y() + kPillRect.y() + kPillRect.height();
      EXPECT_EQ(c.available->y() + c.available->height() - pill_bottom, 28);
    }
  }
}

bool is_dark(QRgb pixel) {
  return qRed(pixel) < 70 && qGreen(pixel) < 70 && qBlue(pixel) < 70;
}

// A window the overlay covers, to see what shows through and who gets the clicks.
class Backdrop final : public QWidget {
 public:
  Backdrop() {
    setAutoFillBackground(true);
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(250, 220, 40));
    setPalette(palette);
  }
  int clicks = 0;

 protected:
  void mousePressEvent(QMouseEvent*) override { ++clicks; }
};

class OverlayWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    backdrop_.setGeometry(400, 600, 480, 200);
    backdrop_.show();
    editor_.setWindowTitle("overlay focus test");
    editor_.setGeometry(100, 100, 300, 40);
    editor_.show();
    editor_.activateWindow();
    ASSERT_TRUE(spin_until([&] { return editor_.hasFocus(); })) << "no window manager?";
  }

  QImage screen_at(const QRect& area) {
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
        .toImage();
  }

  Backdrop backdrop_;
  QLineEdit editor_;
};

TEST_F(OverlayWindow, ShowsThePillAtBottomCentreWithoutTakingTheFocus) {
  QtOverlayView view;
  EXPECT_FALSE(view.window().isVisible());  // starts hidden
  view.show_text("Listening…");
  ASSERT_TRUE(spin_until([&] { return view.window().isVisible(); }));
  spin_for(std::chrono::milliseconds(300));

  const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
  const QRect frame = view.window().frameGeometry();
  EXPECT_EQ(frame.size(), QSize(236, 70));
  EXPECT_EQ(frame.topLeft(), overlay_origin(available));

  EXPECT_TRUE(editor_.hasFocus());
  EXPECT_EQ(QGuiApplication::focusWindow(), editor_.windowHandle());

  const QRect pill = kPillRect.translated(frame.topLeft());
  const QImage shot = screen_at(pill.adjusted(-18, -18, 18, 18));
  const QPoint pill_origin(18, 18);
  // Dark fill in the pill, away from the text.
  EXPECT_TRUE(is_dark(shot.pixel(pill_origin + QPoint(4, 17))))
      << std::hex << shot.pixel(pill_origin + QPoint(4, 17));
  // White text in the label's area.
  int bright = 0;
  for (int y = 9; y < 27; ++y) {
    for (int x = 8; x < 192; ++x) {
      if (qGray(shot.pixel(pill_origin + QPoint(x, y))) > 180)
        ++bright;
    }
  }
  EXPECT_GT(bright, 20);
  // The highlight line is lighter than the fill under it.
  EXPECT_GT(qGray(shot.pixel(pill_origin + QPoint(100, 7))),
            qGray(shot.pixel(pill_origin + QPoint(100, 4))));
  // Outside the pill's rounded corner the window beneath shows (glow or backdrop), not black.
  EXPECT_FALSE(is_dark(shot.pixel(pill_origin + QPoint(1, 1))));
  EXPECT_FALSE(is_dark(shot.pixel(QPoint(2, 2))));

  view.hide();
  EXPECT_TRUE(spin_until([&] { return !view.window().isVisible(); }));
}

TEST_F(OverlayWindow, ClicksOnThePillReachTheWindowBeneath) {
  QtOverlayView view;
  view.show_text("Transcribing…");
  ASSERT_TRUE(spin_until([&] { return view.window().isVisible(); }));
  spin_for(std::chrono::milliseconds(200));
  const QPoint centre = kPillRect.translated(view.window().frameGeometry().topLeft()).center();
  ASSERT_TRUE(backdrop_.frameGeometry().contains(centre));

  QProcess click;
  click.start("xdotool", {"mousemove", QString::number(centre.x()), QString::number(centre.y()),
                          "click", "1"});
  ASSERT_TRUE(click.waitForFinished(5000));
  EXPECT_TRUE(spin_until([&] { return backdrop_.clicks == 1; })) << backdrop_.clicks;
  EXPECT_TRUE(view.window().windowHandle()->flags() & Qt::WindowTransparentForInput);
}

TEST_F(OverlayWindow, ASecondTextReplacesTheFirstInPlace) {
  QtOverlayView view;
  view.show_text("Listening…");
  view.show_text("Pasted");
  ASSERT_TRUE(spin_until([&] { return view.window().isVisible(); }));
  spin_for(std::chrono::milliseconds(200));
  const QRect frame = view.window().frameGeometry();
  EXPECT_EQ(frame.topLeft(), overlay_origin(QGuiApplication::primaryScreen()->availableGeometry()));

  // What is on screen is what the window draws for "Pasted" alone.
  QtOverlayView reference;
  reference.show_text("Pasted");
  const QImage drawn = view.window().grab().toImage();
  const QImage expected = reference.window().grab().toImage();
  EXPECT_EQ(drawn, expected);
  reference.hide();
}

}  // namespace
}  // namespace talvane
