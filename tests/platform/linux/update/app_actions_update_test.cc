// What the update dialogs ask of the application on a Qt desktop: the downloads page in the
// browser.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QObject>
#include <QUrl>

#include <vector>

#include "platform/linux/app_actions_qt.h"

namespace talvane {
namespace {

// Stands in for the browser: receives what would be opened.
class Browser : public QObject {
  Q_OBJECT

 public:
  std::vector<QUrl> urls;

 public slots:
  void open(const QUrl& url) { urls.push_back(url); }
};

TEST(QtAppActionsForUpdates, OpensWellFormedAddressesOnly) {
  Browser browser;
  QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
  QtAppActions actions;
  actions.open_url("https://tevrin.com/downloads.html");
  actions.open_url("https://tevrin.com/a page with spaces");  // not a valid address
  actions.open_url("");
  QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
  ASSERT_EQ(browser.urls.size(), 1u);
  EXPECT_EQ(browser.urls[0].toString().toStdString(), "https://tevrin.com/downloads.html");
}

}  // namespace
}  // namespace talvane

#include "app_actions_update_test.moc"
