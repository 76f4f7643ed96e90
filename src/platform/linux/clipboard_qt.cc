#include "platform/linux/clipboard_qt.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QString>

namespace talvane {
namespace {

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
    // Qt learns that another client took the selection from the X server's SelectionClear.
    owned = clipboard != nullptr && clipboard->ownsClipboard();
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
