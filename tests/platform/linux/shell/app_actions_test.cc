#include "platform/linux/app_actions_qt.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QObject>
#include <QTimer>
#include <QUrl>

#include "core/build_settings.h"
#include "platform/linux/desktop/x11/event_loop.h"

namespace talvane {
namespace {

using testing::spin_until;

// Stands in for the desktop's default application: receives what would be opened.
class OpenedUrls : public QObject {
  Q_OBJECT

 public:
  std::vector<QUrl> urls;

 public slots:
  void open(const QUrl& url) { urls.push_back(url); }
};

TEST(QtAppActions, OpensAFileAsAFileUrlWhateverItsName) {
  OpenedUrls opened;
  QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
  QtAppActions actions;
  // Characters that mean something in a URL must stay part of the path.
  const std::filesystem::path file = "/tmp/a folder/#1 100% ?log.txt";
  actions.open_file(file);
  QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
  ASSERT_EQ(opened.urls.size(), 1u);
  EXPECT_TRUE(opened.urls[0].isLocalFile());
  EXPECT_EQ(opened.urls[0].toLocalFile().toStdString(), file.string());
}

TEST(QtAppActions, AboutShowsNameVersionAndIconOnce) {
  QtAppActions actions;
  actions.show_about();
  QMessageBox* dialog = actions.about_dialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(spin_until([&] { return dialog->isVisible(); }));
  EXPECT_EQ(dialog->windowTitle().toStdString(), "About Talvane");
  EXPECT_TRUE(dialog->text().contains(QStringLiteral("Talvane")));
  EXPECT_EQ(dialog->informativeText().toStdString(), "Version " + std::string(kAppVersion));
  EXPECT_FALSE(dialog->iconPixmap().isNull());
  EXPECT_FALSE(dialog->isModal());

  // A second choice brings the same dialog back rather than opening another.
  actions.show_about();
  EXPECT_EQ(actions.about_dialog(), dialog);

  dialog->close();
  EXPECT_TRUE(spin_until([&] { return actions.about_dialog() == nullptr; }));
  actions.show_about();
  EXPECT_NE(actions.about_dialog(), nullptr);
}

TEST(QtAppActions, QuitEndsTheEventLoopWithStatusZero) {
  QtAppActions actions;
  QTimer::singleShot(0, [&] { actions.quit(); });
  // Should quit not end the loop, this ends it with a status that fails the test.
  QTimer fallback;
  fallback.setSingleShot(true);
  QObject::connect(&fallback, &QTimer::timeout, [] { QCoreApplication::exit(3); });
  fallback.start(5000);
  EXPECT_EQ(QApplication::exec(), 0);
}

}  // namespace
}  // namespace talvane

#include "app_actions_test.moc"
