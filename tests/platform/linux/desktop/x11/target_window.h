// Applications that text is pasted into, each in its own process, whose received text the tests
// read back from a file: the test target application, and real terminal emulators.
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

class ProgramWindow {
 public:
  ProgramWindow(const ProgramWindow&) = delete;
  ProgramWindow& operator=(const ProgramWindow&) = delete;
  ~ProgramWindow() {
    stop();
    std::filesystem::remove(output_);
    std::filesystem::remove(keys_path());
  }

  std::int32_t pid() const { return static_cast<std::int32_t>(process_.processId()); }

  // True once the window manager reports the program's window as active.
  bool wait_until_active() {
    auto display = open_display();
    if (!display)
      return false;
    return spin_until(
        [&] {
          const auto window = active_window(display->get());
          return window && window_pid(display->get(), *window) == pid();
        },
        std::chrono::seconds(10));
  }

  std::string text() const { return read_file(output_); }

  void stop() {
    process_.kill();
    process_.waitForFinished(5000);
  }

 protected:
  static std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }
  std::filesystem::path keys_path() const { return output_.string() + ".keys"; }

  ProgramWindow()
      : output_(std::filesystem::temp_directory_path() /
                ("talvane-target-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)) +
                 ".txt")) {}

  void start(const QString& program, const QStringList& args) { process_.start(program, args); }
  QString output() const { return QString::fromStdString(output_.string()); }

 private:
  std::filesystem::path output_;
  QProcess process_;
};

// The test target application: one text field (WM_CLASS "talvane_target_app").
class TargetWindow : public ProgramWindow {
 public:
  TargetWindow() { start(TALVANE_TARGET_APP, {output()}); }
};

// The test target application as a window that asks for the focus back whenever it loses it.
class FocusKeepingWindow : public ProgramWindow {
 public:
  FocusKeepingWindow() { start(TALVANE_TARGET_APP, {output(), "--keep-focus"}); }
  // Every key the window received, one per line.
  std::string keys() const { return read_file(keys_path()); }
};

// A terminal emulator (started as `program options… -e command`) whose shell, in
// non-canonical mode without echo, writes each byte it receives to the file at once.
class TerminalWindow : public ProgramWindow {
 public:
  TerminalWindow(const QString& program, QStringList options) {
    options << "-e"
            << "sh"
            << "-c"
            << "stty -icanon -echo; exec cat > \"$0\"" << output();
    start(program, options);
  }
};

}  // namespace talvane::testing
