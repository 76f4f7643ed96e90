// The application's own actions on a Qt desktop: the default application for a file or an
// address, the About dialog, raising the application's windows, the end of the event loop.
#pragma once

#include <filesystem>
#include <string>

#include <QPointer>

#include "platform/app_actions.h"

class QMessageBox;

namespace talvane {

// Main thread only, with a QApplication that outlives it. About shows the application's
// window icon.
class QtAppActions final : public AppActions {
 public:
  QtAppActions();
  ~QtAppActions() override;

  // Without an application for it, says where the file is instead.
  void open_file(const std::filesystem::path& file) override;
  void show_about() override;
  void open_url(const std::string& url) override;
  void activate() override;
  void quit() override;

  // The About dialog while it is open, for inspection; null otherwise.
  QMessageBox* about_dialog() const;

 private:
  QPointer<QMessageBox> about_;  // deletes itself when closed
};

}  // namespace talvane
