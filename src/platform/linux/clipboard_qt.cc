#include "platform/linux/clipboard_qt.h"

#include <QtGui/qguiapplication_platform.h>
#include <QClipboard>
#include <QGuiApplication>
#include <QString>

namespace talvane {
namespace {

// Defined at the end of the file, after Xlib's header, whose macros would clash with our names.
bool owned_by_us(const char* selection);

Status set_on_main_thread(const std::string& text) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard == nullptr)
    return Error("no clipboard").context("clipboard");
  const QString value = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  clipboard->setText(value, QClipboard::Clipboard);
  if (!clipboard->ownsClipboard()) {
    return Error("the X server did not give us the CLIPBOARD selection").context("set clipboard");
  }
  if (clipboard->supportsSelection())
    clipboard->setText(value, QClipboard::Selection);
  return {};
}

}  // namespace

Status QtClipboard::set_text(const std::string& text) {
  Status result;
  main_queue_.run_sync([&] { result = set_on_main_thread(text); });
  return result;
}

bool QtClipboard::holds_last_text() {
  bool owned = false;
  main_queue_.run_sync([&] {
    const QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr)
      return;
    // Terminals of the xterm family paste PRIMARY: it must be ours as much as CLIPBOARD.
    owned = owned_by_us("CLIPBOARD") && (!clipboard->supportsSelection() || owned_by_us("PRIMARY"));
  });
  return owned;
}

std::optional<std::string> QtClipboard::text() {
  const QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard == nullptr)
    return std::nullopt;
  // Qt asks the selection's owner for UTF-8 text and waits for the answer.
  const QString value = clipboard->text(QClipboard::Clipboard);
  if (value.isNull())
    return std::nullopt;
  return value.toStdString();
}

}  // namespace talvane

// Xlib last: its macros (Status, None, …) must not meet any code above.
#include <X11/Xlib.h>
#include <xcb/xcb.h>

namespace talvane {
namespace {

// Whether the X server names a window of Qt's connection as the selection's owner. Qt's own
// answer only says that it asked for the selection: the server ignores a request whose time is
// older than the last owner's.
bool owned_by_us(const char* selection) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->display() == nullptr || x11->connection() == nullptr)
    return false;
  Display* display = x11->display();
  const Window owner = XGetSelectionOwner(display, XInternAtom(display, selection, False));
  const xcb_setup_t* setup = xcb_get_setup(x11->connection());
  return owner != 0 && (owner & ~setup->resource_id_mask) == setup->resource_id_base;
}

}  // namespace
}  // namespace talvane
