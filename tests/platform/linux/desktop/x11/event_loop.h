// Waiting for something while the Qt event loop keeps running, as it does in the utility.
#pragma once

#include <chrono>
#include <functional>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace talvane::testing {

// Processes events until `done` answers true or `timeout` passes; returns the last answer.
inline bool spin_until(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeout.count())
      return done();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
  return true;
}

inline void spin_for(std::chrono::milliseconds time) {
  spin_until([] { return false; }, time);
}

}  // namespace talvane::testing
