#include "platform/linux/app_actions_qt.h"

#include <QApplication>
#include <QDesktopServices>
#include <QIcon>
#include <QMessageBox>
#include <QString>
#include <QUrl>
#include <QWidget>

#include "core/build_settings.h"
#include "core/log/log.h"
#include "platform/linux/event_loop_end_qt.h"

namespace talvane {

QtAppActions::QtAppActions() = default;

QtAppActions::~QtAppActions() {
  delete about_.data();
}

void QtAppActions::open_file(const std::filesystem::path& file) {
  const QString path = QString::fromStdString(file.string());
  if (QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
    return;
  // A desktop without xdg-open or a default application would otherwise show nothing at all.
  logger(kLogShell)->warn("no application opens {}", file.string());
  auto* message =
      new QMessageBox(QMessageBox::Information, QStringLiteral("Talvane"),
                      QStringLiteral("No application here opens it. It is at:"), QMessageBox::Ok);
  message->setAttribute(Qt::WA_DeleteOnClose);
  message->setInformativeText(path);
  message->setTextInteractionFlags(Qt::TextSelectableByMouse);
  message->setModal(false);
  message->show();
}

void QtAppActions::show_about() {
  if (about_.isNull()) {
    auto* dialog = new QMessageBox();
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("About Talvane"));
    dialog->setIconPixmap(QApplication::windowIcon().pixmap(64, 64));
    dialog->setText(QStringLiteral("<b>Talvane</b>"));
    const QString version =
        QString::fromUtf8(kAppVersion.data(), static_cast<qsizetype>(kAppVersion.size()));
    dialog->setInformativeText(QStringLiteral("Version %1").arg(version));
    dialog->setStandardButtons(QMessageBox::Ok);
    // Not modal: the menu and the hotkey keep working while it is open.
    dialog->setModal(false);
    about_ = dialog;
  }
  about_->show();
  about_->raise();
  about_->activateWindow();
}

void QtAppActions::open_url(const std::string& url) {
  // Only a well-formed address is handed on, as a URL object that fails to build opens nothing.
  const QUrl address(QString::fromStdString(url), QUrl::StrictMode);
  if (address.isValid() && !address.isRelative())
    QDesktopServices::openUrl(address);
}

void QtAppActions::activate() {
  // A tray utility has no window of its own to raise unless one is open; the dialog that
  // follows activates itself when it is shown.
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window->isVisible() && !window->isMinimized()) {
      window->raise();
      window->activateWindow();
    }
  }
}

void QtAppActions::quit() {
  end_event_loop(0);
}

QMessageBox* QtAppActions::about_dialog() const {
  return about_.data();
}

}  // namespace talvane
