#include "platform/linux/main_queue_qt.h"

#include <utility>

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace talvane {

void QtMainQueue::post(std::function<void()> work) {
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

void QtMainQueue::run_sync(std::function<void()> work) {
  // A blocking invocation from the main thread would wait for itself forever; run it in place.
  if (is_main_thread()) {
    work();
    return;
  }
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work),
                            Qt::BlockingQueuedConnection);
}

bool QtMainQueue::is_main_thread() const {
  const QCoreApplication* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

}  // namespace talvane
