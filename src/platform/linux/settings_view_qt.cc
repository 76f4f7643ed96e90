/*
 * Builds the settings dialog from a form, reports the user's clicks through stored actions and
 * hands the current contents back on request. open() creates the widgets at their designed places,
 * fills them and connects their signals; input() later reads the same widgets, and the setters and
 * show_error() change them. The widget pointers they share in Controls are valid only once open()
 * has run; before that input() returns defaults and the setters do nothing. The last part talks to
 * the X11 window manager directly, to bring the window to the desktop in view.
 */
#include "platform/linux/settings_view_qt.h"

#include <utility>

#include <QtGui/qguiapplication_platform.h>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QString>
#include <QToolButton>

#include "core/prefs/settings_layout.h"

namespace talvane {
namespace {

// Where the engine note starts inside the engine popup's designed frame.
constexpr int kEngineNoteOffset = 128;

// Defined at the end of the file, after Xlib's header, whose macros would clash with Qt's names.
void move_to_current_desktop_and_activate(unsigned long window);

QString qt(const std::string& text) {
  return QString::fromStdString(text);
}
// Takes the length from the view, so the text needs no terminating null.
QString qt(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Qt counts from the parent's top-left corner, so a designed frame has to go through
// top_left_frame() before it is used as a geometry.
void place(QWidget& widget, const Frame& designed) {
  const Frame frame = top_left_frame(designed);
  widget.setGeometry(frame.x, frame.y, frame.width, frame.height);
}

void place(QWidget& widget, SettingsControl control) {
  place(widget, layout_of(control).frame);
}

// The parent window owns the label, as it does the widgets the other make_ functions return, so
// callers must not delete them. Plain text format shows any markup in the text as it is written
// instead of rendering it.
QLabel* make_label(QWidget& parent, SettingsControl control, const QString& text,
                   const char* name) {
  auto* label = new QLabel(&parent);
  label->setObjectName(name);
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  place(*label, control);
  return label;
}

QLabel* make_label(QWidget& parent, SettingsControl control, const char* name) {
  return make_label(parent, control, qt(layout_of(control).text), name);
}

QLineEdit* make_field(QWidget& parent, SettingsControl control, const std::string& value,
                      const std::string& placeholder, const char* name) {
  auto* field = new QLineEdit(&parent);
  field->setObjectName(name);
  field->setText(qt(value));
  field->setPlaceholderText(qt(placeholder));
  place(*field, control);
  return field;
}

// Rows are added in the order of popup.items, so a row's index is also the item's place in that
// list. selected_place() relies on this when the choice is read back. Items with equal titles stay
// separate rows.
QComboBox* make_popup(QWidget& parent, SettingsControl control, const Popup& popup,
                      const char* name) {
  auto* box = new QComboBox(&parent);
  box->setObjectName(name);
  for (const PopupItem& item : popup.items)
    box->addItem(qt(item.title));
  box->setCurrentIndex(static_cast<int>(popup.selected));
  box->setEnabled(popup.enabled);
  place(*box, control);
  return box;
}

QCheckBox* make_checkbox(QWidget& parent, SettingsControl control, bool checked, const char* name) {
  auto* box = new QCheckBox(qt(layout_of(control).text), &parent);
  box->setObjectName(name);
  box->setChecked(checked);
  place(*box, control);
  return box;
}

QPushButton* make_button(QWidget& parent, SettingsControl control, const QString& title,
                         const char* name) {
  auto* button = new QPushButton(title, &parent);
  button->setObjectName(name);
  // Return belongs to the closing button wherever the focus is, as its key equivalent.
  button->setAutoDefault(false);
  place(*button, control);
  return button;
}

// Without a tray: the button to the tray's menu, beside the closing button, clear of the band
// where a failed save is reported.
constexpr Frame kMenuButtonFrame{296, 20, 96, 32};

// Qt reports -1 when nothing is selected, as in an empty popup. Cast as it is, that would become a
// huge index, so it is turned into no value.
std::optional<std::size_t> selected_place(const QComboBox& box) {
  const int index = box.currentIndex();
  if (index < 0)
    return std::nullopt;
  return static_cast<std::size_t>(index);
}

// Centres on the screen under the pointer, or on the primary one when the pointer is on none. For
// an available area of 1920 by 1040 at the origin, the centre is (959, 519), so a 520 by 500
// window goes to (699, 269). The window needs its final size before this is called.
void center_on_screen(QWidget& window) {
  QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
  if (screen == nullptr)
    screen = QGuiApplication::primaryScreen();
  if (screen == nullptr)
    return;
  const QRect area = screen->availableGeometry();
  window.move(area.center() - QPoint(window.width() / 2, window.height() / 2));
}

void bring_to_front(QDialog& window) {
  // Clears only the minimized flag, so any other window state is kept.
  window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
  window.show();
  window.raise();
  window.activateWindow();
  // The window manager may not move an existing window to the desktop in view, nor give the
  // focus to a program the user did not click (the hotkey never reaches it), unless asked as
  // a pager asks.
  move_to_current_desktop_and_activate(window.winId());
}

}  // namespace

struct QtSettingsView::Controls {
  // Declared first so that it outlives the window and its widgets.
  SettingsActions actions;
  // Borrowed, not owned; null when the window needs no menu button.
  QMenu* app_menu = nullptr;
  // Owns the widgets below through Qt's parent links. Closing the dialog only hides it: the object
  // and its widgets stay until the next open() or the view's destruction.
  std::unique_ptr<QDialog> window;
  QLineEdit* server = nullptr;
  QLineEdit* token = nullptr;
  QComboBox* server_api = nullptr;
  QLineEdit* model = nullptr;
  QComboBox* shortcut = nullptr;
  QComboBox* microphone = nullptr;
  QCheckBox* cleanup = nullptr;
  QComboBox* engine = nullptr;
  QCheckBox* login = nullptr;
  QCheckBox* click = nullptr;
  QLabel* error = nullptr;
};

QtSettingsView::QtSettingsView(QMenu* app_menu) : controls_(std::make_unique<Controls>()) {
  controls_->app_menu = app_menu;
}

QtSettingsView::~QtSettingsView() {
  // Destroying the window must not report a close to a controller that is letting go of it.
  if (controls_->window)
    QObject::disconnect(controls_->window.get(), nullptr, nullptr, nullptr);
}

// The actions are stored before any signal is connected, since the handlers look them up in
// Controls when they run.
void QtSettingsView::open(const SettingsForm& form, SettingsActions actions) {
  Controls& c = *controls_;
  c.actions = std::move(actions);
  c.window =
      std::make_unique<QDialog>(nullptr, Qt::Dialog | Qt::CustomizeWindowHint |
                                             Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  QDialog& window = *c.window;
  window.setObjectName("settings_window");
  window.setWindowTitle(qt(form.window_title));
  window.setFixedSize(kSettingsWidth, kSettingsHeight);

  // Made in the designed order, which Qt also takes as the tab order.
  QLabel* intro = make_label(window, SettingsControl::Intro, qt(form.intro), "intro");
  intro->setWordWrap(true);
  intro->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  make_label(window, SettingsControl::ServerLabel, "server_label");
  c.server = make_field(window, SettingsControl::ServerField, form.server_url,
                        form.server_placeholder, "server_field");
  make_label(window, SettingsControl::TokenLabel, "token_label");
  c.token = make_field(window, SettingsControl::TokenField, form.api_token, form.token_placeholder,
                       "token_field");
  // Shows the token as dots on the screen; text() still returns the real characters to input().
  c.token->setEchoMode(QLineEdit::Password);
  QPushButton* paste =
      make_button(window, SettingsControl::PasteButton,
                  qt(layout_of(SettingsControl::PasteButton).text), "paste_button");
  make_label(window, SettingsControl::ApiLabel, "api_label");
  c.server_api = make_popup(window, SettingsControl::ApiPopup, form.server_api, "api_popup");
  make_label(window, SettingsControl::ModelLabel, "model_label");
  c.model = make_field(window, SettingsControl::ModelField, form.model, form.model_placeholder,
                       "model_field");
  make_label(window, SettingsControl::ShortcutLabel, "shortcut_label");
  c.shortcut = make_popup(window, SettingsControl::ShortcutPopup, form.shortcut, "shortcut_popup");
  make_label(window, SettingsControl::MicrophoneLabel, "microphone_label");
  c.microphone =
      make_popup(window, SettingsControl::MicrophonePopup, form.microphone, "microphone_popup");
  c.cleanup = make_checkbox(window, SettingsControl::CleanupBox, form.cleanup, "cleanup_box");
  make_label(window, SettingsControl::EngineLabel, "engine_label");
  c.engine = make_popup(window, SettingsControl::EnginePopup, form.engine, "engine_popup");
  if (!form.engine_note.empty()) {
    // The popup keeps its place and gives up its right part to the note.
    const Frame popup = top_left_frame(layout_of(SettingsControl::EnginePopup).frame);
    // Replaces the geometry make_popup() has just set. The popup becomes 120 wide, which leaves a
    // gap of 8 before the note at offset 128.
    c.engine->setGeometry(popup.x, popup.y, kEngineNoteOffset - 8, popup.height);
    auto* note = new QLabel(qt(form.engine_note), &window);
    note->setObjectName("engine_note");
    note->setTextFormat(Qt::PlainText);
    note->setWordWrap(true);
    note->setGeometry(popup.x + kEngineNoteOffset, popup.y, popup.width - kEngineNoteOffset,
                      popup.height);
  }
  c.login = make_checkbox(window, SettingsControl::LoginBox, form.launch_at_login, "login_box");
  c.click = make_checkbox(window, SettingsControl::ClickBox, form.click_sound, "click_box");
  QPushButton* accessibility =
      make_button(window, SettingsControl::AccessibilityButton,
                  qt(layout_of(SettingsControl::AccessibilityButton).text), "accessibility_button");
  // X11 lets every client read the focus and send keys: there is no permission page to open.
  accessibility->setEnabled(false);
  accessibility->setToolTip(kNoAccessibilityPermissionTip);
  QPushButton* close =
      make_button(window, SettingsControl::CloseButton, qt(form.close_title), "close_button");
  close->setDefault(true);
  make_label(window, SettingsControl::Version, qt(form.version), "version");
  // The tool button does not take ownership of the menu, so destroying the window leaves the menu
  // intact. InstantPopup opens it on the press itself, so no click handler is needed.
  if (c.app_menu != nullptr) {
    auto* menu = new QToolButton(&window);
    menu->setObjectName("menu_button");
    menu->setText(QStringLiteral("Menu"));
    menu->setMenu(c.app_menu);
    menu->setPopupMode(QToolButton::InstantPopup);
    place(*menu, kMenuButtonFrame);
  }

  c.error = new QLabel(&window);
  c.error->setObjectName("error");
  c.error->setTextFormat(Qt::PlainText);
  c.error->setWordWrap(true);
  c.error->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // Changes only the text colour and leaves the rest of the palette as the desktop theme has it.
  QPalette palette = c.error->palette();
  palette.setColor(QPalette::WindowText, QColor(0xc0, 0x1c, 0x28));
  c.error->setPalette(palette);
  place(*c.error, kSettingsErrorFrame);
  // A child hidden explicitly stays hidden when its window is shown, so the label appears only
  // through show_error().
  c.error->hide();

  // The handlers capture the Controls object itself, which lives on the heap as long as the view
  // does, so they stay valid after open() returns. With the window as context, the connections end
  // when it is destroyed.
  QObject::connect(paste, &QPushButton::clicked, &window, [&c] { c.actions.paste_token(); });
  // clicked is sent for the user's own clicks and not for setChecked(), so setting a box from code
  // does not run its action.
  QObject::connect(c.cleanup, &QCheckBox::clicked, &window,
                   [&c](bool on) { c.actions.toggle_cleanup(on); });
  QObject::connect(c.login, &QCheckBox::clicked, &window,
                   [&c](bool on) { c.actions.toggle_login(on); });
  // Only runs the save action. The dialog is not closed here, which leaves it up for show_error()
  // if saving fails.
  QObject::connect(close, &QPushButton::clicked, &window, [&c] { c.actions.save(); });
  // The close button, Escape and close() all end here.
  QObject::connect(&window, &QDialog::finished, &window, [&c] { c.actions.closed(); });

  center_on_screen(window);
  bring_to_front(window);
  // Done after the window is shown, and moves the focus from the first field in the tab order to
  // the token.
  c.token->setFocus(Qt::OtherFocusReason);
}

void QtSettingsView::raise() {
  if (controls_->window)
    bring_to_front(*controls_->window);
}

// Popup choices are returned as places in the lists given to open(), with no value where nothing
// is selected. Texts are returned exactly as typed, without trimming.
SettingsInput QtSettingsView::input() const {
  const Controls& c = *controls_;
  SettingsInput input;
  if (!c.window)
    return input;
  input.server_url = c.server->text().toStdString();
  input.api_token = c.token->text().toStdString();
  input.server_api = selected_place(*c.server_api);
  input.model = c.model->text().toStdString();
  input.shortcut = selected_place(*c.shortcut);
  input.microphone = selected_place(*c.microphone);
  input.engine = selected_place(*c.engine);
  input.cleanup = c.cleanup->isChecked();
  input.launch_at_login = c.login->isChecked();
  input.click_sound = c.click->isChecked();
  return input;
}

// Replaces whatever was in the field and puts the focus there, so the user can go on from it.
void QtSettingsView::set_token(const std::string& token) {
  if (!controls_->window)
    return;
  controls_->token->setText(qt(token));
  controls_->token->setFocus(Qt::OtherFocusReason);
}

// Lets the caller correct the box, for instance after a refused change, without toggle_login
// running again.
void QtSettingsView::set_login_checked(bool checked) {
  if (controls_->window)
    controls_->login->setChecked(checked);
}

void QtSettingsView::set_engine_enabled(bool enabled) {
  if (controls_->window)
    controls_->engine->setEnabled(enabled);
}

// Nothing here hides the message again: it stays until another one replaces it or open() builds a
// new window.
void QtSettingsView::show_error(const std::string& message) {
  if (!controls_->window)
    return;
  controls_->error->setText(qt(message));
  controls_->error->show();
}

// Closing a visible dialog emits finished, so actions.closed() runs before this returns.
void QtSettingsView::close() {
  if (controls_->window)
    controls_->window->close();
}

// Call only after open(): until then there is no window to refer to.
QDialog& QtSettingsView::window() {
  return *controls_->window;
}

std::unique_ptr<SettingsView> make_qt_settings_view(QMenu* app_menu) {
  return std::make_unique<QtSettingsView>(app_menu);
}

}  // namespace talvane

// Xlib last: its macros (None, Status, Bool, KeyPress, …) must not meet any code above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace talvane {
namespace {

// Window managers listen on the root window, so the message is sent there with the substructure
// masks that reach them, while its window field names the window it is about. Format 32 means the
// values travel in data.l.
void send_to_window_manager(Display* display, Window window, const char* message, long first,
                            long second) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, message, False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = first;
  event.xclient.data.l[1] = second;
  XSendEvent(display, DefaultRootWindow(display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

// Reads one item of the root window's property. Gives no value when the window manager does not
// set it or when its type or size is not the expected one.
std::optional<long> current_desktop(Display* display) {
  Atom type = 0;
  int format = 0;
  unsigned long items = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  const int result = XGetWindowProperty(
      display, DefaultRootWindow(display), XInternAtom(display, "_NET_CURRENT_DESKTOP", False), 0,
      1, False, XA_CARDINAL, &type, &format, &items, &remaining, &data);
  std::optional<long> desktop;
  // Xlib hands out 32-bit property items as an array of long, even where a long has 64 bits, so
  // the data has to be read as long and not as a 32-bit integer.
  if (result == Success && type == XA_CARDINAL && format == 32 && items == 1 && data != nullptr)
    desktop = *reinterpret_cast<long*>(data);
  // Freed whether or not the checks passed, since Xlib may return data of another type too.
  if (data != nullptr)
    XFree(data);
  return desktop;
}

// Does nothing when Qt is not running on X11, where there is no display to get. If the current
// desktop is unknown, the move is skipped and the window is still activated.
void move_to_current_desktop_and_activate(unsigned long window) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  Display* display = x11 != nullptr ? x11->display() : nullptr;
  if (display == nullptr)
    return;
  // Source indication 2 (a pager): window managers carry out such requests as given.
  if (const auto desktop = current_desktop(display))
    send_to_window_manager(display, window, "_NET_WM_DESKTOP", *desktop, 2);
  // Sent after the move, because activating a window that is still on another desktop may switch
  // the user's view there. Here the source indication is the first value and the time the second,
  // while the desktop message has the desktop first and the source second.
  send_to_window_manager(display, window, "_NET_ACTIVE_WINDOW", 2, CurrentTime);
  // Xlib buffers requests; this sends them now, without waiting for the server to handle them.
  XFlush(display);
}

}  // namespace
}  // namespace talvane
