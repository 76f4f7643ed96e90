// The tests' own desktop portal, run as a program on the private session bus the portal tests
// run on, and the lines it prints.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStringList>

namespace talvane {

// Runs the main loop until `done` holds; false after 20 s.
template <class Predicate>
bool wait_for(Predicate done) {
  QDeadlineTimer deadline(20000);
  while (!done()) {
    if (deadline.hasExpired())
      return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  return true;
}

// The tests' portal, one run of it, and the lines it printed.
class FakePortal {
 public:
  explicit FakePortal(const QStringList& arguments) {
    process_.start(QStringLiteral(TALVANE_FAKE_PORTAL), arguments);
    EXPECT_TRUE(wait_for([this] { return has("ready"); })) << "the fake portal did not start";
  }
  ~FakePortal() {
    process_.closeWriteChannel();  // it ends with its standard input
    process_.waitForFinished(5000);
  }

  // One line to its standard input, "press", "repeat" or "release"; returns once the portal
  // has sent its signal.
  bool send(const std::string& line) {
    const std::size_t before = count("sent " + line);
    process_.write((line + "\n").c_str());
    process_.waitForBytesWritten(1000);
    return wait_for([&] { return count("sent " + line) > before; });
  }

  bool has(const std::string& line) {
    const auto& all = lines();
    return std::find(all.begin(), all.end(), line) != all.end();
  }
  std::size_t count(const std::string& line) {
    const auto& all = lines();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), line));
  }
  // The value after `prefix` on the first line that starts with it; empty when none does.
  std::string after(const std::string& prefix) {
    for (const std::string& line : lines())
      if (line.starts_with(prefix))
        return line.substr(prefix.size());
    return {};
  }
  std::vector<std::string> keysyms() {
    std::vector<std::string> found;
    for (const std::string& line : lines())
      if (line.starts_with("keysym "))
        found.push_back(line);
    return found;
  }

 private:
  const std::vector<std::string>& lines() {
    QCoreApplication::processEvents();
    output_ += process_.readAllStandardOutput().toStdString();
    lines_.clear();
    std::size_t start = 0;
    for (std::size_t end; (end = output_.find('\n', start)) != std::string::npos; start = end + 1)
      lines_.push_back(output_.substr(start, end - start));
    return lines_;
  }

  QProcess process_;
  std::string output_;
  std::vector<std::string> lines_;
};

}  // namespace talvane
