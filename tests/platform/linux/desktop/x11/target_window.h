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

  // True once the program is active and takes keys. On a busy machine a program that has just
  // started may drop keys sent while the window manager already calls it active: one key of no
  // consequence is sent (again) until the program shows it got it.
  virtual bool wait_until_ready() = 0;

  // What the program received, after the keys of wait_until_ready.
  std::string text() const { return read(output_).substr(ready_bytes_); }
  // The keys the test target application got, one a line ("Ctrl+V"); for failure messages.
  std::string keys() const { return read(keys_path()); }

  void stop() {
    process_.kill();
    process_.waitForFinished(5000);
  }

 protected:
  static void press(const char* key) { QProcess::execute("xdotool", {"key", key}); }
  void ready_after(std::size_t bytes) { ready_bytes_ = bytes; }
  std::filesystem::path keys_path() const { return output_.string() + ".keys"; }

  ProgramWindow()
      : output_(std::filesystem::temp_directory_path() /
                ("talvane-target-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)) +
                 ".txt")) {}

  void start(const QString& program, const QStringList& args) { process_.start(program, args); }
  QString output() const { return QString::fromStdString(output_.string()); }

 private:
  static std::string read(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }

  std::filesystem::path output_;
  std::size_t ready_bytes_ = 0;
  QProcess process_;
};

// The test target application: one text field (WM_CLASS "talvane_target_app").
class TargetWindow : public ProgramWindow {
 public:
  TargetWindow() { start(TALVANE_TARGET_APP, {output()}); }

  // F12 types nothing into the field; the application logs it among its keys.
  bool wait_until_ready() override {
    return wait_until_active() &&
           spin_until(
               [&] {
                 press("F12");
                 return spin_until([&] { return keys().find("F12") != std::string::npos; },
                                   std::chrono::milliseconds(500));
               },
               std::chrono::seconds(10));
  }
};

// The test target application as a window that asks for the focus back whenever it loses it.
class FocusKeepingWindow : public ProgramWindow {
 public:
  FocusKeepingWindow() { start(TALVANE_TARGET_APP, {output(), "--keep-focus"}); }
  bool wait_until_ready() override { return wait_until_active(); }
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

  // A letter, which the shell passes on; sent again only after a long wait without it, so that a
  // late copy is unlikely. It stays out of text().
  bool wait_until_ready() override {
    if (!wait_until_active())
      return false;
    const bool took = spin_until(
        [&] {
          press("x");
          return spin_until([&] { return !text().empty(); }, std::chrono::seconds(2));
        },
        std::chrono::seconds(10));
    ready_after(text().size());
    return took;
  }
};

}  // namespace talvane::testing
