// The application that dictated text is pasted into, for the desktop tests: one text field
// whose content is written to a file at every change, and every key it receives appended to
// OUTPUT_FILE.keys, one per line ("C", "Ctrl+C", "Ctrl+Shift+V").
//   talvane_target_app OUTPUT_FILE [--terminal]
// --terminal makes the window look like a terminal emulator (WM_CLASS "xterm") and paste
// with Ctrl+Shift+V only, as terminals do; plain Ctrl+V then inserts nothing.
#include <cstdio>
#include <string>

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QSaveFile>
#include <QShortcut>

namespace {

// Written whole or not at all, so a reader never sees half a text.
void write_text(const QString& path, const QString& text) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly))
    return;
  file.write(text.toUtf8());
  file.commit();
}

bool is_modifier(int key) {
  return key == Qt::Key_Control || key == Qt::Key_Shift || key == Qt::Key_Alt ||
         key == Qt::Key_Meta || key == Qt::Key_Super_L || key == Qt::Key_Super_R ||
         key == Qt::Key_AltGr || key == Qt::Key_CapsLock;
}

// A field that logs the keys it gets and, when it plays a terminal, leaves Ctrl+V alone.
class Field final : public QLineEdit {
 public:
  Field(bool terminal, const QString& keys_path) : terminal_(terminal), keys_(keys_path) {
    keys_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered);
  }

 protected:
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
  QFile keys_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FILE [--terminal]\n", argv[0]);
    return 2;
  }
  const bool terminal = argc > 2 && std::string(argv[2]) == "--terminal";
  // WM_CLASS comes from the application name.
  QApplication::setApplicationName(terminal ? "xterm" : "talvane_target_app");
  QApplication app(argc, argv);
  const QString output = QString::fromLocal8Bit(argv[1]);

  Field field(terminal, output + ".keys");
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
