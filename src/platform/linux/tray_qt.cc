#include "platform/linux/tray_qt.h"

#include <utility>

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QString>
#include <QSystemTrayIcon>

namespace talvane {
namespace {

QString qt_text(const std::string& text) {
  return QString::fromStdString(text);
}

// Qt reads "&" as the mark of a mnemonic letter; a device may well be called "Mic & Line".
QString menu_text(const std::string& title) {
  return qt_text(title).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// The command key of a Linux desktop is Control: "," becomes Ctrl+, and "q" Ctrl+Q.
QKeySequence key_sequence(const std::string& key_equivalent) {
  if (key_equivalent.empty())
    return {};
  return QKeySequence(QStringLiteral("Ctrl+") + qt_text(key_equivalent).toUpper());
}

// A tray menu is a popup of no window, so Qt's shortcuts never reach its actions: the open
// menus look for the key equivalents of the Status menu themselves.
class KeyEquivalents final : public QObject {
 public:
  explicit KeyEquivalents(QMenu& status) : status_(status) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress)
      return QObject::eventFilter(watched, event);
    const QKeySequence pressed(static_cast<QKeyEvent*>(event)->keyCombination());
    for (QAction* action : status_.actions()) {
      if (action->isEnabled() && !action->shortcut().isEmpty() && action->shortcut() == pressed) {
        while (QWidget* popup = QApplication::activePopupWidget())
          popup->close();
        action->trigger();
        return true;
      }
    }
    return false;
  }

 private:
  QMenu& status_;
};

}  // namespace

struct QtTrayView::Widgets {
  QMenu status;
  QMenu shortcut;
  QMenu microphone;
  KeyEquivalents key_equivalents{status};
  QSystemTrayIcon icon;

  QMenu& menu(MenuId id) {
    switch (id) {
      case MenuId::Shortcut:
        return shortcut;
      case MenuId::Microphone:
        return microphone;
      case MenuId::Status:
        break;
    }
    return status;
  }
};

QtTrayView::QtTrayView(const QIcon& icon) : widgets_(std::make_unique<Widgets>()) {
  widgets_->icon.setIcon(icon);
  widgets_->icon.setContextMenu(&widgets_->status);
  for (const MenuId id : {MenuId::Status, MenuId::Shortcut, MenuId::Microphone}) {
    widgets_->menu(id).installEventFilter(&widgets_->key_equivalents);
    QObject::connect(&widgets_->menu(id), &QMenu::aboutToShow, [this, id] {
      if (handlers_.on_open)
        handlers_.on_open(id);
    });
  }
  // A left click opens the menu too, as the menu bar's status items do.
  QObject::connect(&widgets_->icon, &QSystemTrayIcon::activated,
                   [this](QSystemTrayIcon::ActivationReason reason) {
                     if (reason == QSystemTrayIcon::Trigger)
                       widgets_->status.popup(QCursor::pos());
                   });
}

QtTrayView::~QtTrayView() = default;

bool QtTrayView::tray_available() {
  return QSystemTrayIcon::isSystemTrayAvailable();
}

void QtTrayView::show(const std::string& tool_tip, TrayHandlers handlers) {
  handlers_ = std::move(handlers);
  widgets_->icon.setToolTip(qt_text(tool_tip));
  widgets_->icon.show();
}

void QtTrayView::set_items(MenuId id, const std::vector<MenuItem>& items) {
  QMenu& menu = widgets_->menu(id);
  for (QAction* old : menu.actions()) {
    menu.removeAction(old);
    // A submenu's own action belongs to the submenu. Ours go later: the one being triggered
    // may be among them, and Qt still uses it after its handlers return.
    if (old->parent() == &menu)
      old->deleteLater();
  }
  for (const MenuItem& item : items) {
    if (item.separator) {
      menu.addSeparator();
      continue;
    }
    QAction* action = nullptr;
    if (item.submenu != MenuId::Status) {
      QMenu& submenu = widgets_->menu(item.submenu);
      submenu.setTitle(menu_text(item.title));
      action = menu.addMenu(&submenu);
    } else {
      action = menu.addAction(menu_text(item.title));
      QObject::connect(action, &QAction::triggered, [this, item] {
        if (handlers_.on_choice)
          handlers_.on_choice(item);
      });
    }
    action->setData(qt_text(item.data));
    action->setEnabled(item.enabled);
    action->setCheckable(item.checkable);
    action->setChecked(item.checked);
    if (!item.key_equivalent.empty()) {
      action->setShortcut(key_sequence(item.key_equivalent));
      // Tray menus count as context menus, where some styles hide shortcuts.
      action->setShortcutVisibleInContextMenu(true);
    }
  }
}

void QtTrayView::set_title(MenuId id, std::size_t index, const std::string& title) {
  const QList<QAction*> actions = widgets_->menu(id).actions();
  if (index < static_cast<std::size_t>(actions.size()))
    actions[static_cast<qsizetype>(index)]->setText(menu_text(title));
}

QSystemTrayIcon& QtTrayView::icon() {
  return widgets_->icon;
}

QMenu& QtTrayView::menu(MenuId id) {
  return widgets_->menu(id);
}

}  // namespace talvane
