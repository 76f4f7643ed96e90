// The update dialogs' tests against a real X server: one QApplication for the whole run, as in the
// utility. Run inside tests/e2e/desktop_session.sh, which provides the display.
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>
#include <QApplication>
#include <QIcon>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "these tests need an X display: run them through desktop_session.sh\n");
    return 1;
  }
  qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setWindowIcon(QIcon(QStringLiteral(TALVANE_ICON_SVG)));
  return RUN_ALL_TESTS();
}
