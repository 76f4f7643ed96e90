// The application that dictated text is pasted into, for the desktop tests: one text field
// whose content is written to a file at every change, and every key it receives appended to
// OUTPUT_FILE.keys, one per line ("C", "Ctrl+C", "Ctrl+Shift+V").
//   talvane_target_app OUTPUT_FILE [--terminal | --keep-focus]
// --terminal makes the window look like a terminal emulator (WM_CLASS "xterm") and paste
// with Ctrl+Shift+V only, as terminals do; plain Ctrl+V then inserts nothing.
// --keep-focus makes a window (WM_CLASS "talvane_focus_keeper") that asks for the focus back
// whenever it loses it.
#include <cstdio>
#include <string>

#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QSaveFile>
#include <QShortcut>
#include <QTimer>

// Last: Xlib's macros would clash with Qt's names.
#include <X11/Xlib.h>

namespace {

// Written whole or not at all, so a reader never sees half a text.
void write_text(const QString& path, const QString& text) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly))
    return;
  file.write(text.toUtf8());
  file.commit();
}

// Asks the window manager to activate the window as a pager would: it does so without
// judging whether the request steals the focus.
void demand_focus(WId window) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  Display* display = x11 != nullptr ? x11->display() : nullptr;
  if (display == nullptr)
    return;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = static_cast<Window>(window);
  event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, DefaultRootWindow(display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display);
}

bool is_modifier(int key) {
  return key == Qt::Key_Control || key == Qt::Key_Shift || key == Qt::Key_Alt ||
         key == Qt::Key_Meta || key == Qt::Key_Super_L || key == Qt::Key_Super_R ||
         key == Qt::Key_AltGr || key == Qt::Key_CapsLock;
}

// A field that logs the keys it gets and, when it plays a terminal, leaves Ctrl+V alone.
class Field final : public QLineEdit {
 public:
  Field(bool terminal, bool keep_focus, const QString& keys_path)
      : terminal_(terminal), keep_focus_(keep_focus), keys_(keys_path) {
    keys_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered);
  }

 protected:
  bool event(QEvent* event) override {
    if (keep_focus_ && event->type() == QEvent::WindowDeactivate) {
      QTimer::singleShot(0, this, [this] { demand_focus(winId()); });
    }
    return QLineEdit::event(event);
  }

  void keyPressEvent(QKeyEvent* key) override {
    if (!is_modifier(key->key())) {
      keys_.write(QKeySequence(key->keyCombination()).toString().toUtf8() + "\n");
    }
    if (terminal_ && key->matches(QKeySequence::Paste))
      return;  // a terminal types ^V
    QLineEdit::keyPressEvent(key);
  }

 private:
  bool terminal_;
  bool keep_focus_;
  QFile keys_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FILE [--terminal]\n", argv[0]);
    return 2;
  }
  const bool terminal = argc > 2 && std::string(argv[2]) == "--terminal";
  const bool keep_focus = argc > 2 && std::string(argv[2]) == "--keep-focus";
  // WM_CLASS comes from the application name.
  QApplication::setApplicationName(terminal     ? "xterm"
                                   : keep_focus ? "talvane_focus_keeper"
                                                : "talvane_target_app");
  QApplication app(argc, argv);
  // A Wayland window's app_id comes from the desktop file's name, and without one from the
  // program's file name: it is made the application name there too.
  if (QGuiApplication::platformName() == QStringLiteral("wayland"))
    QGuiApplication::setDesktopFileName(QApplication::applicationName());
  const QString output = QString::fromLocal8Bit(argv[1]);

  Field field(terminal, keep_focus, output + ".keys");
  field.setWindowTitle(terminal ? "target terminal" : "target editor");
  field.setMinimumWidth(400);
  QObject::connect(&field, &QLineEdit::textChanged,
                   [&output](const QString& text) { write_text(output, text); });
  if (terminal) {
    auto* paste = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V), &field);
    QObject::connect(paste, &QShortcut::activated, &field, &QLineEdit::paste);
  }
  write_text(output, QString());
  field.move(100, 100);
  field.show();
  return app.exec();
}
