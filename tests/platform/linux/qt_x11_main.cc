// The main of every Qt test run against a real X server: one QApplication for the whole run, as
// in the utility. Run inside tests/e2e/desktop_session.sh, which provides the display.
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
  // The private display is a plain X server, whatever session the tests were started from.
  qputenv("XDG_SESSION_TYPE", "x11");
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  // The utility's own icon, which the tray, About and the dialogs show.
  QApplication::setWindowIcon(QIcon(QStringLiteral(TALVANE_ICON_SVG)));
  return RUN_ALL_TESTS();
}
