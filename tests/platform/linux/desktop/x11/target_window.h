// The test target application in its own process: a text field whose content the tests read
// back from a file.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <QProcess>
#include <QStringList>

#include "event_loop.h"
#include "platform/linux/x11_window.h"

namespace talvane::testing {

class TargetWindow {
 public:
  explicit TargetWindow(bool terminal = false)
      : output_(
            std::filesystem::temp_directory_path() /
            ("talvane-target-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ".txt")) {
    QStringList args{QString::fromStdString(output_.string())};
    if (terminal)
      args << "--terminal";
    process_.start(TALVANE_TARGET_APP, args);
  }
  ~TargetWindow() {
    process_.kill();
    process_.waitForFinished(5000);
    std::filesystem::remove(output_);
    std::filesystem::remove(output_.string() + ".keys");
  }

  std::int32_t pid() const { return static_cast<std::int32_t>(process_.processId()); }

  // True once the window manager reports the target's window as active.
  bool wait_until_active() {
    auto display = open_display();
    if (!display)
      return false;
    return spin_until([&] {
      const auto window = active_window(display->get());
      return window && window_pid(display->get(), *window) == pid();
    });
  }

  std::string text() const {
    std::ifstream in(output_);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }

  void stop() {
    process_.kill();
    process_.waitForFinished(5000);
  }

 private:
  std::filesystem::path output_;
  QProcess process_;
};

}  // namespace talvane::testing
