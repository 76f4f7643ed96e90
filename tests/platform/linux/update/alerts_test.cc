#include "platform/linux/alerts_qt.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace talvane {
namespace {

// The buttons as the user sees them, left to right.
std::vector<QPushButton*> buttons_in_view(QMessageBox& box) {
  std::vector<QPushButton*> buttons;
  for (QAbstractButton* button : box.buttons())
    buttons.push_back(qobject_cast<QPushButton*>(button));
  std::sort(buttons.begin(), buttons.end(), [&](QPushButton* a, QPushButton* b) {
    return a->mapTo(&box, QPoint(0, 0)).x() < b->mapTo(&box, QPoint(0, 0)).x();
  });
  return buttons;
}

std::vector<std::string> titles(const std::vector<QPushButton*>& buttons) {
  std::vector<std::string> names;
  for (QPushButton* button : buttons)
    names.push_back(button->text().toStdString());
  return names;
}

// Runs one alert; `act` gets the box once it is on screen and answers it.
std::size_t run_with(const AlertSpec& spec, const std::function<void(QMessageBox&)>& act) {
  QtAlerts alerts;
  alerts.on_shown = [&](QMessageBox& box) {
    QTimer::singleShot(0, &box, [&box, &act] {
      EXPECT_TRUE(QTest::qWaitForWindowExposed(&box));
      act(box);
    });
  };
  return alerts.run_modal(spec);
}

const AlertSpec kFailure{"Could not check for updates",
                         "update feed JSON: <b>bad</b> & worse\nsecond line",
                         {"Open Downloads", "OK"}};

TEST(QtAlerts, ShowsTextsAsPlainTextAndButtonsInTheOrderGiven) {
  std::vector<std::string> seen;
  std::string informative;
  Qt::TextFormat format = Qt::RichText;
  bool first_is_default = false;
  const std::size_t chosen = run_with(kFailure, [&](QMessageBox& box) {
    const auto buttons = buttons_in_view(box);
    seen = titles(buttons);
    first_is_default = !buttons.empty() && buttons.front()->isDefault();
    if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
      informative = label->text().toStdString();
      format = label->textFormat();
    }
    EXPECT_EQ(box.text().toStdString(), "Could not check for updates");
    buttons.back()->click();
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"Open Downloads", "OK"}));
  EXPECT_TRUE(first_is_default);
  EXPECT_EQ(informative, kFailure.informative);
  EXPECT_EQ(format, Qt::PlainText);
  EXPECT_EQ(chosen, 1u);
}

TEST(QtAlerts, ReturnsTheIndexOfTheButtonClicked) {
  const AlertSpec three{
      "Update available", "Talvane 9.9.9 is ready.", {"Install and Restart", "Later", "Third"}};
  for (std::size_t pick = 0; pick < three.buttons.size(); ++pick) {
    const std::size_t chosen =
        run_with(three, [&](QMessageBox& box) { buttons_in_view(box)[pick]->click(); });
    EXPECT_EQ(chosen, pick);
  }
}

TEST(QtAlerts, ReturnAcceptsTheFirstAndEscapeOrClosingPicksTheLast) {
  EXPECT_EQ(run_with(kFailure, [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Return); }),
            0u);
  EXPECT_EQ(run_with(kFailure, [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); }),
            1u);
  EXPECT_EQ(run_with(kFailure, [](QMessageBox& box) { box.close(); }), 1u);
}

TEST(QtAlerts, SingleButtonAlert) {
  const AlertSpec up_to_date{"Talvane is up to date", "Version 0.4.2.", {"OK"}};
  EXPECT_EQ(run_with(up_to_date, [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); }),
            0u);
}

}  // namespace
}  // namespace talvane
