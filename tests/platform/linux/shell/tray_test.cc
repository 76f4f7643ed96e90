#include "platform/linux/tray_qt.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTest>

#include "core/config/config.h"
#include "core/dictation/hold_state.h"
#include "core/dictation/mic_name.h"
#include "core/hotkey/key_labels.h"
#include "core/shell/menu_actions.h"
#include "fakes/fake_audio_host.h"
#include "platform/linux/desktop/x11/event_loop.h"
#include "support/temp_home.h"

namespace talvane {
namespace {

using ::testing::ElementsAre;
using testing::FakeAudioHost;
using testing::spin_until;

constexpr StreamConfig kMono{48000, 1, SampleFormat::F32};

// Records what reaches the application instead of acting on it.
class RecordingAppActions : public AppActions {
 public:
  std::vector<std::string> done;
  void open_file(const std::filesystem::path& file) override {
    done.push_back("open " + file.string());
  }
  void show_about() override { done.push_back("about"); }
  void open_url(const std::string& url) override { done.push_back("url " + url); }
  void activate() override { done.push_back("activate"); }
  void quit() override { done.push_back("quit"); }
};

// The real tray view, driven by the real menu actions, with microphones from memory.
class TrayMenu : public ::testing::Test {
 protected:
  TrayMenu() {
    apply_hotkey(kDefaultHotkey);
    MIC_NAME.set("");
    audio.add_device({"builtin", "Built-in Microphone", kMono, std::nullopt});
    audio.add_device({"mixer", "Mic & Line", kMono, std::nullopt});
    menu.build();
  }
  ~TrayMenu() override {
    for (const MenuId id : {MenuId::Microphone, MenuId::Shortcut, MenuId::Status})
      view.menu(id).hide();
  }

  struct Shown {
    std::string text;
    std::string data;
    bool enabled;
    bool checked;
    std::string shortcut;
    bool separator;
    bool submenu;
  };
  static std::vector<Shown> shown(QMenu& menu) {
    std::vector<Shown> items;
    for (QAction* action : menu.actions()) {
      items.push_back({action->text().toStdString(), action->data().toString().toStdString(),
                       action->isEnabled(), action->isChecked(),
                       action->shortcut().toString().toStdString(), action->isSeparator(),
                       action->menu() != nullptr});
    }
    return items;
  }
  static QAction* with_data(QMenu& menu, const QString& data) {
    for (QAction* action : menu.actions()) {
      if (action->data().toString() == data)
        return action;
    }
    return nullptr;
  }
  static std::vector<std::string> checked(QMenu& menu) {
    std::vector<std::string> texts;
    for (QAction* action : menu.actions()) {
      if (action->isChecked())
        texts.push_back(action->text().toStdString());
    }
    return texts;
  }

  testing::TempHome home;
  FakeAudioHost audio;
  RecordingAppActions app;
  std::vector<bool> settings_opened;
  QtTrayView view{QApplication::windowIcon()};
  MenuActions menu{ShellServices{view, audio, app,
                                 [this](bool first_run) { settings_opened.push_back(first_run); }}};
};

TEST_F(TrayMenu, HoldsTheFifteenItemsAndBothSubmenus) {
  const std::vector<Shown> items = shown(view.menu(MenuId::Status));
  ASSERT_EQ(items.size(), 15u);
  const char* texts[] = {"Hold Right Ctrl",
                         "",
                         "Shortcut",
                         "Microphone",
                         "",
                         "Retry Last Recording",
                         "Paste Last Text",
                         "Delete Saved Recordings",
                         "",
                         "Settings…",
                         "Check for Updates…",
                         "Open Logs",
                         "About Talvane",
                         "",
                         "Quit"};
  for (std::size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(items[i].text, texts[i]);
    EXPECT_EQ(items[i].separator, i == 1 || i == 4 || i == 8 || i == 13);
    EXPECT_EQ(items[i].enabled, i != 0);
    EXPECT_EQ(items[i].submenu, i == 2 || i == 3);
    EXPECT_FALSE(items[i].checked);
  }
  // The command key of a Linux desktop is Control.
  EXPECT_EQ(items[9].shortcut, "Ctrl+,");
  EXPECT_EQ(items[14].shortcut, "Ctrl+Q");
  EXPECT_EQ(view.menu(MenuId::Status).actions()[2]->menu(), &view.menu(MenuId::Shortcut));
  EXPECT_EQ(view.menu(MenuId::Status).actions()[3]->menu(), &view.menu(MenuId::Microphone));

  const std::vector<Shown> shortcuts = shown(view.menu(MenuId::Shortcut));
  // Linux has no Fn key a program can hear: the eight others, under their Linux names.
  ASSERT_EQ(shortcuts.size(), kHotkeys.size() - 1);
  for (std::size_t i = 0; i < shortcuts.size(); ++i) {
    EXPECT_EQ(shortcuts[i].text, linux_label(kHotkeys[i].key));
    EXPECT_EQ(shortcuts[i].data, kHotkeys[i].name);
    EXPECT_EQ(shortcuts[i].checked, kHotkeys[i].key == kDefaultHotkey);
  }

  // "&" is doubled for Qt, which would otherwise hide it and underline the next letter; the
  // data keeps the name as it is.
  const std::vector<Shown> mics = shown(view.menu(MenuId::Microphone));
  ASSERT_EQ(mics.size(), 3u);
  EXPECT_EQ(mics[0].text, "System default");
  EXPECT_EQ(mics[0].data, "");
  EXPECT_TRUE(mics[0].checked);
  EXPECT_EQ(mics[2].text, "Mic && Line");
  EXPECT_EQ(mics[2].data, "Mic & Line");
  EXPECT_EQ(view.menu(MenuId::Microphone).actions()[2]->iconText().toStdString(), "Mic & Line");

  EXPECT_EQ(view.icon().toolTip().toStdString(), "Talvane");
  EXPECT_TRUE(view.icon().isVisible());
  EXPECT_FALSE(view.icon().icon().isNull());
  // This headless desktop has neither a StatusNotifier watcher nor an XEmbed tray.
  EXPECT_FALSE(view.tray_available());
}

TEST_F(TrayMenu, ChoosingAShortcutMovesTheCheckAndRetitles) {
  QAction* left_option = with_data(view.menu(MenuId::Shortcut), QStringLiteral("left_option"));
  ASSERT_NE(left_option, nullptr);
  left_option->trigger();
  EXPECT_EQ(HOTKEY.get(), Hotkey::LeftOption);
  EXPECT_THAT(checked(view.menu(MenuId::Shortcut)), ElementsAre("Left Alt"));
  EXPECT_EQ(view.menu(MenuId::Status).actions()[0]->text().toStdString(), "Hold Left Alt");
  EXPECT_EQ(load_or_default().hotkey, "left_option");
  // The replaced actions go once the event loop turns, not under the trigger's feet.
  spin_until([&] { return view.menu(MenuId::Shortcut).actions().size() == 9; });
}

TEST_F(TrayMenu, ChoosingAMicrophoneWithAnAmpersandKeepsItsName) {
  QAction* mixer = with_data(view.menu(MenuId::Microphone), QStringLiteral("Mic & Line"));
  ASSERT_NE(mixer, nullptr);
  mixer->trigger();
  EXPECT_EQ(MIC_NAME.get(), "Mic & Line");
  EXPECT_EQ(load_or_default().microphone, "Mic & Line");
  EXPECT_THAT(checked(view.menu(MenuId::Microphone)), ElementsAre("Mic && Line"));

  with_data(view.menu(MenuId::Microphone), QString())->trigger();
  EXPECT_EQ(MIC_NAME.get(), "");
  EXPECT_THAT(checked(view.menu(MenuId::Microphone)), ElementsAre("System default"));
}

TEST_F(TrayMenu, TheMicrophoneSubmenuIsRefilledEachTimeItOpens) {
  audio.add_device({"usb", "USB Headset", kMono, std::nullopt});
  QMenu& status = view.menu(MenuId::Status);
  status.popup(QPoint(200, 150));
  ASSERT_TRUE(spin_until([&] { return status.isVisible(); }));
  // Down to "Microphone" (the title is disabled, separators are skipped), then into it.
  status.setActiveAction(status.actions()[3]);
  QTest::keyClick(&status, Qt::Key_Right);
  QMenu& mics = view.menu(MenuId::Microphone);
  ASSERT_TRUE(spin_until([&] { return mics.isVisible(); }));
  ASSERT_EQ(mics.actions().size(), 4);
  EXPECT_EQ(mics.actions()[3]->data().toString().toStdString(), "USB Headset");
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  testing::spin_for(std::chrono::milliseconds(300));
  const QString shot = QStringLiteral(TALVANE_SCREENSHOT_DIR "/tray_menu.png");
  EXPECT_TRUE(screen->grabWindow(0).save(shot)) << shot.toStdString();
}

TEST_F(TrayMenu, KeyEquivalentsWorkWhileTheMenuIsOpen) {
  home.write_config("server_url = \"https://h\"\napi_token = \"t\"\n");
  QMenu& status = view.menu(MenuId::Status);
  for (const auto& [key, expected] : {std::pair{Qt::Key_Comma, std::vector<std::string>{}},
                                      std::pair{Qt::Key_Q, std::vector<std::string>{"quit"}}}) {
    status.popup(QPoint(200, 150));
    ASSERT_TRUE(spin_until([&] { return status.isVisible(); }));
    QTest::keyClick(&status, key, Qt::ControlModifier);
    spin_until([&] { return !status.isVisible(); }, std::chrono::milliseconds(500));
    EXPECT_EQ(app.done, expected);
  }
  EXPECT_THAT(settings_opened, ElementsAre(false));
}

TEST_F(TrayMenu, ALeftClickOnTheIconOpensTheMenu) {
  emit view.icon().activated(QSystemTrayIcon::Trigger);
  EXPECT_TRUE(spin_until([&] { return view.menu(MenuId::Status).isVisible(); }));
}

}  // namespace
}  // namespace talvane
