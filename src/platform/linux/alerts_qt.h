// Modal alerts on a Qt desktop: a message box with the buttons in the order given.
#pragma once

#include <functional>

#include "platform/alerts.h"

class QMessageBox;

namespace talvane {

// Main thread only, with a QApplication that outlives it.
class QtAlerts final : public Alerts {
 public:
  // Escape and the window's close button choose the last button, the one that does nothing.
  std::size_t run_modal(const AlertSpec& alert) override;

  // Called with each alert once it is built and before it runs, for inspection by tests.
  std::function<void(QMessageBox&)> on_shown;
};

}  // namespace talvane
