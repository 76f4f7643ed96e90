#include "platform/linux/alerts_qt.h"

#include <vector>

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QString>

namespace talvane {

std::size_t QtAlerts::run_modal(const AlertSpec& alert) {
  QMessageBox box;
  box.setWindowTitle(QStringLiteral("Talvane"));
  box.setIcon(QMessageBox::NoIcon);
  // Error texts quote servers and paths: never let them be read as markup.
  box.setTextFormat(Qt::PlainText);
  box.setText(QString::fromStdString(alert.message));
  box.setInformativeText(QString::fromStdString(alert.informative));
  // The informative label guesses its format from the text; pin it to plain text.
  if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
    label->setTextFormat(Qt::PlainText);

  // One role for every button keeps them in the order given, whatever the style's layout.
  std::vector<QPushButton*> buttons;
  for (const std::string& title : alert.buttons)
    buttons.push_back(box.addButton(QString::fromStdString(title), QMessageBox::AcceptRole));
  if (buttons.empty())
    buttons.push_back(box.addButton(QMessageBox::Ok));
  box.setDefaultButton(buttons.front());
  box.setEscapeButton(buttons.back());

  if (on_shown)
    on_shown(box);
  box.exec();
  QAbstractButton* clicked = box.clickedButton();
  for (std::size_t index = 0; index < buttons.size(); ++index) {
    if (buttons[index] == clicked)
      return index;
  }
  return buttons.size() - 1;
}

}  // namespace talvane
