// The settings window on a real X server: its layout and texts, typing and Return, a failed
// save, a second opening from another desktop, and each control's action.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "core/config/config.h"
#include "core/dictation/hold_state.h"
#include "core/dictation/mic_name.h"
#include "core/prefs/settings_window.h"
#include "fakes/fake_accessibility.h"
#include "fakes/fake_audio_host.h"
#include "fakes/fake_login_item.h"
#include "fakes/log_capture.h"
#include "fakes/timeline.h"
#include "platform/linux/clipboard_qt.h"
#include "platform/linux/desktop/x11/event_loop.h"
#include "platform/linux/main_queue_qt.h"
#include "platform/linux/settings_view_qt.h"
#include "support/temp_home.h"

namespace talvane {
namespace {

using testing::spin_for;
using testing::spin_until;

constexpr char kSavedLine[] = "talvane_helper::macos::prefs info settings saved server ";

// An X client's standard output, trimmed; empty when it fails.
QString run_tool(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForFinished(10000) || process.exitCode() != 0)
    return {};
  return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

QString current_desktop() {
  return run_tool("xdotool", {"get_desktop"});
}

class SettingsWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    audio_.add_device({"desk", "Desk Mic", StreamConfig{48000, 1, SampleFormat::F32}, {}});
    audio_.add_device(
        {"headset", "Headset & Stand", StreamConfig{48000, 1, SampleFormat::F32}, {}});
    HOTKEY.set(Hotkey::RightControl);
    MIC_NAME.set("");
    install_settings_window({audio_, login_, accessibility_, clipboard_,
                             [this] {
                               auto view = std::make_unique<QtSettingsView>(app_menu_);
                               view_ = view.get();
                               ++views_made_;
                               return view;
                             },
                             [this] { ++menu_refreshes_; }});
  }

  void TearDown() override {
    if (view_ != nullptr && window().isVisible()) {
      window().close();
      spin_until([&] { return !window().isVisible(); });
    }
  }

  // Opens the window and waits until it has the focus, as the user would see it.
  QDialog& open(bool first_run) {
    show_settings_window(first_run);
    EXPECT_TRUE(view_ != nullptr);
    EXPECT_TRUE(spin_until([&] { return QApplication::activeWindow() == &window(); }))
        << "the window never became active: no window manager?";
    return window();
  }

  QDialog& window() { return view_->window(); }

  template <class Widget>
  Widget& control(const char* name) {
    auto* widget = window().findChild<Widget*>(name);
    if (widget == nullptr)
      throw std::runtime_error(std::string("no control ") + name);
    return *widget;
  }

  bool wait_closed() {
    return spin_until([&] { return !window().isVisible(); });
  }

  void screenshot(const char* name) {
    spin_for(std::chrono::milliseconds(300));
    const QRect frame = window().frameGeometry();
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(
        0, frame.x(), frame.y(), frame.width(), frame.height());
    EXPECT_TRUE(shot.save(QString(TALVANE_SCREENSHOT_DIR) + "/" + name));
  }

  testing::TempHome home_;
  testing::LogCapture log_;
  testing::Timeline timeline_;
  testing::FakeAudioHost audio_;
  testing::FakeLoginItem login_{timeline_};
  testing::FakeAccessibility accessibility_{timeline_};
  QtMainQueue main_queue_;
  QtClipboard clipboard_{main_queue_};
  QMenu* app_menu_ = nullptr;  // the tray's menu, on a desktop without a tray
  QtSettingsView* view_ = nullptr;
  int views_made_ = 0;
  int menu_refreshes_ = 0;
};

TEST_F(SettingsWindowTest, BothFormsHaveTheDesignedSizePlacesAndTexts) {
  struct Form {
    bool first_run;
    const char* title;
    const char* intro;
    const char* close;
    const char* screenshot;
  };
  const Form forms[] = {
      {true, "Welcome to Talvane",
       "Hold a key, speak, release. Text pastes into the app you were using.", "Get Started",
       "settings_welcome.png"},
      {false, "Talvane Settings", "Hold-to-talk dictation for your homelab server.", "Done",
       "settings_normal.png"},
  };
  struct Placed {
    const char* name;
    QRect place;  // from the top-left corner of the window's content
    QString text;
  };
  home_.write_config("server_url = \"https://stt.example:8800\"\napi_token = \"secret\"\n");
  for (const Form& form : forms) {
    SCOPED_TRACE(form.title);
    QDialog& shown = open(form.first_run);
    EXPECT_EQ(shown.windowTitle(), form.title);
    EXPECT_EQ(shown.size(), QSize(520, 572));
    EXPECT_EQ(shown.minimumSize(), QSize(520, 572));
    EXPECT_EQ(shown.maximumSize(), QSize(520, 572));

    const Placed controls[] = {
        {"intro", {24, 16, 472, 40}, form.intro},
        {"server_label", {24, 68, 90, 24}, "Server"},
        {"server_field", {118, 68, 378, 24}, "https://stt.example:8800"},
        {"token_label", {24, 100, 90, 24}, "Token"},
        {"token_field", {118, 100, 298, 24}, "secret"},
        {"paste_button", {424, 100, 72, 24}, "Paste"},
        {"api_label", {24, 136, 90, 28}, "Speaks"},
        {"api_popup", {118, 136, 378, 28}, "Talvane server (streaming, clean-up)"},
        {"model_label", {24, 172, 90, 24}, "Model"},
        {"model_field", {118, 172, 378, 24}, "whisper-1"},
        {"shortcut_label", {24, 208, 90, 28}, "Shortcut"},
        {"shortcut_popup", {118, 208, 378, 28}, "Right Ctrl"},
        {"microphone_label", {24, 244, 90, 28}, "Microphone"},
        {"microphone_popup", {118, 244, 378, 28}, "System default"},
        {"cleanup_box", {118, 286, 378, 24}, "Attempt autocorrect"},
        {"engine_label", {24, 318, 90, 28}, "Engine"},
        {"engine_popup", {118, 318, 378, 28}, "Local"},
        {"login_box", {118, 358, 378, 24}, "Open at login"},
        {"click_box", {118, 390, 378, 24}, "Play click when recording starts/stops"},
        {"accessibility_button", {118, 432, 200, 32}, "Accessibility Settings"},
        {"close_button", {400, 520, 96, 32}, form.close},
        {"version", {24, 528, 200, 20}, "Talvane 0.4.2"},
    };
    for (const Placed& c : controls) {
      SCOPED_TRACE(c.name);
      QWidget& widget = control<QWidget>(c.name);
      EXPECT_EQ(widget.geometry(), c.place);
      EXPECT_TRUE(widget.isVisible());
      QString text;
      if (auto* label = qobject_cast<QLabel*>(&widget))
        text = label->text();
      else if (auto* button = qobject_cast<QAbstractButton*>(&widget))
        text = button->text();
      else if (auto* field = qobject_cast<QLineEdit*>(&widget))
        text = field->text();
      else if (auto* popup = qobject_cast<QComboBox*>(&widget))
        text = popup->currentText();
      EXPECT_EQ(text, c.text);
    }
    auto& token = control<QLineEdit>("token_field");
    EXPECT_EQ(token.echoMode(), QLineEdit::Password);
    EXPECT_EQ(token.placeholderText(), "paste TALVANE_TOKEN from the server .env");
    EXPECT_TRUE(spin_until([&] { return QApplication::focusWidget() == &token; }));
    EXPECT_FALSE(control<QComboBox>("engine_popup").isEnabled());
    auto& accessibility = control<QPushButton>("accessibility_button");
    EXPECT_FALSE(accessibility.isEnabled());
    EXPECT_EQ(accessibility.toolTip(), kNoAccessibilityPermissionTip);
    EXPECT_FALSE(control<QLabel>("error").isVisible());
    screenshot(form.screenshot);

    window().close();
    ASSERT_TRUE(wait_closed());
  }
  EXPECT_EQ(views_made_, 2);
}

TEST_F(SettingsWindowTest, PopupsOfferTheItemsAndSelectTheConfiguredOnes) {
  home_.write_config(
      "server_url = \"https://h\"\napi_token = \"t\"\nhotkey = \"left_option\"\nmicrophone = \"USB "
      "Mic\"\ncleanup = true\n"
      "cleanup_engine = \"GEMINI\"\n");
  open(false);
  auto items = [](const QComboBox& popup) {
    QStringList texts;
    for (int i = 0; i < popup.count(); ++i)
      texts << popup.itemText(i);
    return texts;
  };
  auto& shortcut = control<QComboBox>("shortcut_popup");
  EXPECT_EQ(items(shortcut),
            QStringList({"Left Ctrl", "Right Ctrl", "Left Alt", "Right Alt", "Left Super",
                         "Right Super", "Left Shift", "Right Shift"}));
  EXPECT_EQ(shortcut.currentText(), "Left Alt");
  auto& microphone = control<QComboBox>("microphone_popup");
  EXPECT_EQ(items(microphone),
            QStringList({"System default", "Desk Mic", "Headset & Stand", "USB Mic"}));
  EXPECT_EQ(microphone.currentText(), "USB Mic");
  auto& engine = control<QComboBox>("engine_popup");
  EXPECT_EQ(items(engine), QStringList({"Local", "Gemini"}));
  EXPECT_EQ(engine.currentText(), "Gemini");
  EXPECT_TRUE(engine.isEnabled());
  EXPECT_TRUE(control<QCheckBox>("cleanup_box").isChecked());
  auto& server_api = control<QComboBox>("api_popup");
  EXPECT_EQ(items(server_api), QStringList({"Talvane server (streaming, clean-up)",
                                            "OpenAI-compatible (/v1/audio/transcriptions)"}));
  EXPECT_EQ(server_api.currentText(), "Talvane server (streaming, clean-up)");
  EXPECT_EQ(control<QLineEdit>("model_field").placeholderText(),
            "whisper-1 (asked of OpenAI-compatible servers only)");
}

TEST_F(SettingsWindowTest, ReturnSavesWhereverTheFocusIs) {
  const char* focused[] = {"token_field", "server_field", "paste_button", "click_box",
                           "shortcut_popup"};
  int saves = 0;
  for (const char* name : focused) {
    SCOPED_TRACE(name);
    open(true);
    auto& server = control<QLineEdit>("server_field");
    server.setFocus();
    QTest::keyClick(&server, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(&server, "  https://stt.example:8800// ");
    auto& token = control<QLineEdit>("token_field");
    token.setFocus();
    QTest::keyClicks(&token, std::string("tok-").append(name).c_str());
    control<QComboBox>("shortcut_popup").setCurrentIndex(2);  // Left Alt
    control<QComboBox>("microphone_popup").setCurrentIndex(2);
    control<QComboBox>("api_popup").setCurrentIndex(1);
    control<QLineEdit>("model_field").clear();
    QTest::keyClicks(&control<QLineEdit>("model_field"), "  large-v3 ");
    QWidget& target = control<QWidget>(name);
    target.setFocus();
    QTest::keyClick(&target, Qt::Key_Return);
    ++saves;

    ASSERT_TRUE(wait_closed());
    const Config saved = load_or_default();
    EXPECT_EQ(saved.server_url, "https://stt.example:8800");
    EXPECT_EQ(saved.api_token, std::string("tok-") + name);
    EXPECT_EQ(saved.hotkey, "left_option");
    EXPECT_EQ(saved.microphone, "Headset & Stand");
    EXPECT_EQ(saved.server_api, "openai");
    EXPECT_EQ(saved.model, "large-v3");
    EXPECT_EQ(log_.lines(kSavedLine).size(), static_cast<std::size_t>(saves));
    EXPECT_EQ(log_.lines(kSavedLine).back(),
              std::string(kSavedLine) + "https://stt.example:8800 hold left_option ready true");
    EXPECT_EQ(menu_refreshes_, saves);
    EXPECT_EQ(HOTKEY.get(), Hotkey::LeftOption);
    EXPECT_EQ(MIC_NAME.get(), "Headset & Stand");
    // The next round starts from an empty file again.
    home_.write_config("");
  }
}

TEST_F(SettingsWindowTest, AFailedSaveStaysOpenShowsWhyAndKeepsTheTyping) {
  home_.break_config_folder();
  open(true);
  auto& token = control<QLineEdit>("token_field");
  QTest::keyClicks(&token, "typed-token");
  QTest::keyClick(&token, Qt::Key_Return);

  spin_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(window().isVisible());
  auto& error = control<QLabel>("error");
  EXPECT_TRUE(error.isVisible());
  EXPECT_TRUE(error.text().startsWith("Settings not saved: ")) << error.text().toStdString();
  EXPECT_EQ(token.text(), "typed-token");
  EXPECT_EQ(log_.lines("talvane_helper::macos::prefs error save config: ").size(), 1u);
  screenshot("settings_save_failed.png");

  home_.repair_config_folder();
  QTest::keyClick(&token, Qt::Key_Return);
  ASSERT_TRUE(wait_closed());
  EXPECT_EQ(load_or_default().api_token, "typed-token");
}

// Without a tray the window is the only way to Quit, About and the rest: it carries the tray's
// menu behind a button of its own, clear of every designed control.
TEST_F(SettingsWindowTest, WithoutATrayTheWindowOpensTheTraysMenu) {
  QMenu menu;
  int quits = 0;
  menu.addAction("About Talvane");
  QObject::connect(menu.addAction("Quit"), &QAction::triggered, [&] { ++quits; });
  for (QMenu* app_menu : {static_cast<QMenu*>(nullptr), &menu}) {
    SCOPED_TRACE(app_menu != nullptr ? "no tray" : "a tray");
    app_menu_ = app_menu;
    open(false);
    auto* button = window().findChild<QToolButton*>("menu_button");
    if (app_menu == nullptr) {
      EXPECT_EQ(button, nullptr);
      window().close();
      ASSERT_TRUE(wait_closed());
      continue;
    }
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isVisible());
    EXPECT_TRUE(window().rect().contains(button->geometry()));
    for (const QWidget* other : window().findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (other != button && !other->isHidden()) {
        EXPECT_FALSE(other->geometry().intersects(button->geometry()))
            << other->objectName().toStdString();
      }
    }
    // The menu runs its own loop while open: the keys go in from a timer.
    QTimer::singleShot(0, [] {
      spin_until([] { return QApplication::activePopupWidget() != nullptr; });
      QWidget* popup = QApplication::activePopupWidget();
      if (popup == nullptr)
        return;
      QTest::keyClick(popup, Qt::Key_Down);
      QTest::keyClick(popup, Qt::Key_Down);
      QTest::keyClick(popup, Qt::Key_Return);
    });
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(spin_until([&] { return quits == 1; }));
  }
}

TEST_F(SettingsWindowTest, OpeningAgainBringsTheOpenWindowToTheCurrentDesktop) {
  const QString start_desktop = current_desktop();
  ASSERT_FALSE(start_desktop.isEmpty()) << "xdotool cannot read the desktop";
  open(false);
  auto& server = control<QLineEdit>("server_field");
  QTest::keyClick(&server, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(&server, "https://typed.example");
  const QString id = QString::number(window().winId());

  const QString other = start_desktop == "2" ? "1" : "2";
  run_tool("xdotool", {"set_desktop", other});
  ASSERT_TRUE(spin_until([&] { return current_desktop() == other; }));

  show_settings_window(true);
  EXPECT_TRUE(spin_until([&] {
    return run_tool("xdotool", {"get_desktop_for_window", id}) == other &&
           run_tool("xdotool", {"getactivewindow"}) == id;
  })) << "the window stayed on desktop "
      << run_tool("xdotool", {"get_desktop_for_window", id}).toStdString();
  EXPECT_EQ(current_desktop(), other);
  EXPECT_EQ(views_made_, 1);
  EXPECT_EQ(window().windowTitle(), "Talvane Settings");
  EXPECT_EQ(server.text(), "https://typed.example");

  run_tool("xdotool", {"set_desktop", start_desktop});
}

TEST_F(SettingsWindowTest, PasteTakesTheTrimmedTextAnotherProgramCopied) {
  home_.write_config("server_url = \"https://h\"\napi_token = \"old\"\n");
  QProcess xclip;
  xclip.start("xclip", {"-quiet", "-selection", "clipboard", "-i"});
  ASSERT_TRUE(xclip.waitForStarted());
  xclip.write(" pasted-token\n");
  xclip.closeWriteChannel();
  ASSERT_TRUE(spin_until([] {
    return QGuiApplication::clipboard()->text(QClipboard::Clipboard) == " pasted-token\n";
  }));

  open(false);
  auto& token = control<QLineEdit>("token_field");
  control<QCheckBox>("click_box").setFocus();
  QTest::mouseClick(&control<QPushButton>("paste_button"), Qt::LeftButton);
  EXPECT_EQ(token.text(), "pasted-token");
  EXPECT_TRUE(spin_until([&] { return QApplication::focusWidget() == &token; }));
  EXPECT_EQ(load_or_default().api_token, "old");

  xclip.kill();
  xclip.waitForFinished();
}

TEST_F(SettingsWindowTest, CheckBoxesActAtOnceAndEscapeDiscardsTheRest) {
  home_.write_config("server_url = \"https://h\"\napi_token = \"old\"\n");
  open(false);
  auto& cleanup = control<QCheckBox>("cleanup_box");
  auto& engine = control<QComboBox>("engine_popup");
  QTest::mouseClick(&cleanup, Qt::LeftButton, {}, QPoint(8, cleanup.height() / 2));
  EXPECT_TRUE(engine.isEnabled());
  QTest::mouseClick(&cleanup, Qt::LeftButton, {}, QPoint(8, cleanup.height() / 2));
  EXPECT_FALSE(engine.isEnabled());

  auto& login = control<QCheckBox>("login_box");
  QTest::mouseClick(&login, Qt::LeftButton, {}, QPoint(8, login.height() / 2));
  EXPECT_TRUE(login_.state());
  EXPECT_TRUE(login.isChecked());
  EXPECT_TRUE(load_or_default().launch_at_login);

  login_.set_failure("autostart folder is read-only");
  QTest::mouseClick(&login, Qt::LeftButton, {}, QPoint(8, login.height() / 2));
  EXPECT_TRUE(login.isChecked()) << "the box shows the login item as it really is";
  EXPECT_TRUE(load_or_default().launch_at_login);

  QTest::keyClicks(&control<QLineEdit>("token_field"), "-discarded");
  QTest::keyClick(&control<QLineEdit>("token_field"), Qt::Key_Escape);
  ASSERT_TRUE(wait_closed());
  EXPECT_EQ(load_or_default().api_token, "old");
  EXPECT_EQ(menu_refreshes_, 0);
  EXPECT_TRUE(log_.lines(kSavedLine).empty());

  // Closed, the next opening builds a fresh window from the file.
  open(false);
  EXPECT_EQ(views_made_, 2);
  EXPECT_EQ(control<QLineEdit>("token_field").text(), "old");
}

}  // namespace
}  // namespace talvane
