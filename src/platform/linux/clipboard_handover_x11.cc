#include "platform/linux/clipboard_handover_x11.h"

#include <QtGui/qguiapplication_platform.h>
#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QClipboard>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>

#include "core/log/log.h"

#include <X11/Xlib.h>
#include <xcb/xproto.h>

namespace talvane {
namespace {

// The manager's answer arrives as an event on Qt's connection, which only Qt reads.
class SelectionNotifyFilter final : public QAbstractNativeEventFilter {
 public:
  SelectionNotifyFilter(Window requestor, QEventLoop& loop) : requestor_(requestor), loop_(loop) {}

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t")
      return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_SELECTION_NOTIFY)
      return false;
    const auto* notify = static_cast<const xcb_selection_notify_event_t*>(message);
    if (notify->requestor != requestor_)
      return false;
    answered_ = true;
    // ICCCM: a property of None means the manager could not save the contents.
    taken_ = notify->property != XCB_ATOM_NONE;
    loop_.quit();
    return true;
  }

  bool answered() const { return answered_; }
  bool taken() const { return taken_; }

 private:
  Window requestor_;
  QEventLoop& loop_;
  bool answered_ = false;
  bool taken_ = false;
};

}  // namespace

bool hand_over_clipboard() {
  const QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard == nullptr || !clipboard->ownsClipboard())
    return false;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  Display* display = x11 != nullptr ? x11->display() : nullptr;
  if (display == nullptr)
    return false;
  const Atom manager = XInternAtom(display, "CLIPBOARD_MANAGER", False);
  if (XGetSelectionOwner(display, manager) == 0) {
    logger(kLogShell)->info("no clipboard manager; the clipboard ends with this program");
    return false;
  }

  // A window of Qt's connection, so that the answer reaches the filter below.
  const Window requestor =
      XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  QEventLoop loop;
  SelectionNotifyFilter filter(requestor, loop);
  QCoreApplication::instance()->installNativeEventFilter(&filter);
  // The property is left unset: the manager then saves every target we offer.
  XConvertSelection(display, manager, XInternAtom(display, "SAVE_TARGETS", False),
                    XInternAtom(display, "TALVANE_SAVE_TARGETS", False), requestor, CurrentTime);
  XFlush(display);
  QTimer::singleShot(kClipboardHandover, &loop, &QEventLoop::quit);
  loop.exec();
  QCoreApplication::instance()->removeNativeEventFilter(&filter);
  XDestroyWindow(display, requestor);
  XFlush(display);

  if (!filter.answered()) {
    logger(kLogShell)->warn("the clipboard manager did not answer within {} ms",
                            kClipboardHandover.count());
    return false;
  }
  if (!filter.taken()) {
    logger(kLogShell)->warn("the clipboard manager did not take the clipboard");
    return false;
  }
  logger(kLogShell)->info("the clipboard manager took the clipboard");
  return true;
}

}  // namespace talvane
