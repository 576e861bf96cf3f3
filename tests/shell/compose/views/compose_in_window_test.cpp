// The composer inside the main window: shown only in the compose phase, in the window's scheme,
// its start panel above the landscape's horizon, and its plate and figure spins handed up.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDate>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "shell/common/glass_button.h"
#include "shell/compose/views/calendar_card.h"
#include "shell/compose/views/compose_look.h"
#include "shell/compose/views/compose_view.h"
#include "shell/window/views/main_window_view.h"
#include "tests/support/hang_limit.h"

namespace tarnbell {
namespace {

TEST(ComposeInWindow, ThePhaseShowsItAndItsStartSpinsTheFigures) {
    // The form keeps its plate in the application's settings: a private folder for them here.
    QTemporaryDir folder;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder.path());
    WindowModel windowModel([] { return 1.8e9; }, QTimeZone::utc());
    int calls = 0;
    ComposeModel compose([&](const std::string&, const QVariantList&) {
        ++calls;
        return BridgeCallResult{QVariantMap{{"ok", true}}};
    });
    MainWindowView::Options options;
    options.compose = &compose;
    options.reduceMotion = true;
    MainWindowView window(windowModel, options);
    window.resize(1024, 672);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, testing::HANG_MS));
    ComposeView* view = window.composeView();
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->isVisible());
    EXPECT_FALSE(view->dark());

    // The start panel's centre stands 52 above the landscape's horizon, in the window's
    // coordinates; the button is the top 38 of its 72.
    compose.setChosenCampground("Upper Pines");
    compose.tapDay("2027-07-04");
    compose.tapDay("2027-07-06");
    QApplication::processEvents();
    const QPoint start = view->startButton()->mapTo(&window, QPoint());
    EXPECT_NEAR(start.y() + AppGlassButton::RING_MARGIN, 672 * ComposeView::HORIZON - 52 - 36, 1.5);

    if (qEnvironmentVariableIsSet("TARNBELL_SNAPSHOTS")) {
        QImage image(window.size(), QImage::Format_ARGB32_Premultiplied);
        window.render(&image);
        image.save(qEnvironmentVariable("TARNBELL_SNAPSHOTS") + "/compose-in-window.png");
    }

    // With that range stacked as a search no check-in is picked, so unless told otherwise the
    // calendar opens on the user's own date as it is at the moment it opens (a window may stay up
    // for days), with the days before it closed.
    ASSERT_TRUE(compose.addPending());
    const QDate today = QDate::currentDate();
    QTest::mouseClick(view->nightsButton(), Qt::LeftButton);
    ASSERT_TRUE(view->calendarCard());
    EXPECT_EQ(view->calendarCard()->month(), today.month());
    if (today.day() > 1) {
        const QDate yesterday = today.addDays(-1);
        EXPECT_FALSE(view->calendarCard()
                         ->dayCell(yesterday.toString(Qt::ISODate).toStdString())
                         ->isEnabled());
    }
    QTest::mouseClick(view->nightsButton(), Qt::LeftButton);
    EXPECT_FALSE(view->calendarCard());

    // The calendar of a six-week month fits inside the window at its minimum size.
    view->setToday(QDate(2027, 10, 1));
    QTest::mouseClick(view->nightsButton(), Qt::LeftButton);
    QWidget* popover = window.findChild<QWidget*>(QStringLiteral("nights-popover"));
    ASSERT_TRUE(popover && popover->isVisible());
    EXPECT_LE(popover->mapTo(&window, QPoint(0, popover->height())).y(), window.height());
    if (qEnvironmentVariableIsSet("TARNBELL_SNAPSHOTS")) {
        QImage image(window.size(), QImage::Format_ARGB32_Premultiplied);
        window.render(&image);
        image.save(qEnvironmentVariable("TARNBELL_SNAPSHOTS") + "/compose-in-window-calendar.png");
    }
    QTest::keyClick(popover, Qt::Key_Escape);
    EXPECT_FALSE(popover->isVisible());

    // Start spins the window's figures.
    QTest::mouseClick(view->startButton(), Qt::LeftButton);
    EXPECT_EQ(window.boysSpinTrigger(), 1);

    // The plate switch reaches the window, which turns dark and tells the form.
    view->plateButtons()[1]->click();
    EXPECT_EQ(window.plate(), ComposePlate::mineral);
    EXPECT_TRUE(window.dark());
    EXPECT_TRUE(view->dark());
    view->plateButtons()[0]->click();
    EXPECT_FALSE(window.dark());

    // A running watch leaves the compose phase.
    windowModel.setRunning(true);
    EXPECT_FALSE(view->isVisible());
    windowModel.setRunning(false);
    EXPECT_TRUE(view->isVisible());

    // A watch that starts elsewhere during the start pause takes the form away and the pause
    // with it: these drafts are not sent over the running watch.
    const int before = calls;
    window.setReduceMotion(false);
    compose.tapDay("2027-07-10");
    compose.tapDay("2027-07-12");
    QTest::mouseClick(view->startButton(), Qt::LeftButton);
    EXPECT_TRUE(view->startIsWaitingForBoys());
    windowModel.setRunning(true);
    EXPECT_FALSE(view->startIsWaitingForBoys());
    QTest::qWait(ComposeView::START_PAUSE_MS + 300);
    EXPECT_EQ(calls, before);
}

// The main window as the application shows it, at its least size: its own title strip over the
// top of the view.
class ComposeUnderTheTitleStrip : public ::testing::Test {
  protected:
    ComposeUnderTheTitleStrip() {
        window.resize(1024, 672);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window, testing::HANG_MS));
        view = window.composeView();
    }

    static MainWindowView::Options options(ComposeModel& compose) {
        MainWindowView::Options options;
        options.compose = &compose;
        options.reduceMotion = true;
        options.topInset = 28;
        return options;
    }

    QTemporaryDir folder;
    // The form keeps its plate in the application's settings: a private folder for them, before
    // the window is made.
    const bool settingsInFolder =
        (QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder.path()), true);
    WindowModel windowModel{[] { return 1.8e9; }, QTimeZone::utc()};
    ComposeModel compose{nullptr};
    MainWindowView window{windowModel, options(compose)};
    ComposeView* view = nullptr;
};

TEST_F(ComposeUnderTheTitleStrip, ASixWeekCalendarStaysInsideTheWindow) {
    ASSERT_TRUE(view);
    view->setToday(QDate(2027, 10, 1));  // Friday the first: six weeks
    QTest::mouseClick(view->nightsButton(), Qt::LeftButton);
    QWidget* popover = window.findChild<QWidget*>(QStringLiteral("nights-popover"));
    ASSERT_TRUE(popover && popover->isVisible());
    const QRect frame(popover->mapTo(&window, QPoint()), popover->size());
    EXPECT_LE(frame.bottom(), window.height());
    // It hangs below the bar, clear of the strip and of the control that opened it.
    const QWidget* button = view->nightsButton();
    EXPECT_GE(frame.top(), button->mapTo(&window, QPoint(0, button->height())).y());
    // Every day of the sixth week can be pressed.
    ASSERT_TRUE(view->calendarCard());
    QWidget* last = view->calendarCard()->dayCell("2027-10-31");
    ASSERT_TRUE(last);
    const QPoint middle = last->mapTo(&window, last->rect().center());
    EXPECT_TRUE(window.rect().contains(middle));
    EXPECT_EQ(window.childAt(middle), last);
}

// A calendar opened in a month of five weeks and stepped on to one of six does not move when its
// first day is tapped: the second tap picks the day the first frame showed there.
TEST_F(ComposeUnderTheTitleStrip, TwoTapsPickTheDaysTheFirstFrameShowed) {
    ASSERT_TRUE(view);
    view->setToday(QDate(2026, 12, 19));  // December: five weeks; January 2027: six
    QTest::mouseClick(view->nightsButton(), Qt::LeftButton);
    CalendarCard* card = view->calendarCard();
    ASSERT_TRUE(card);
    QTest::mouseClick(card->nextButton(), Qt::LeftButton);
    ASSERT_EQ(card->month(), 1);
    QApplication::processEvents();

    auto shot = [&](const QString& name) {
        if (qEnvironmentVariableIsSet("TARNBELL_SNAPSHOTS")) {
            QImage image(window.size(), QImage::Format_ARGB32_Premultiplied);
            window.render(&image);
            image.save(qEnvironmentVariable("TARNBELL_SNAPSHOTS") + "/" + name + ".png");
        }
    };
    auto at = [&](const char* day) {
        QWidget* cell = card->dayCell(day);
        EXPECT_TRUE(cell);
        return cell ? cell->mapTo(&window, cell->rect().center()) : QPoint();
    };
    const QPoint third = at("2027-01-03");
    const QPoint fifth = at("2027-01-05");
    const QPoint last = at("2027-01-31");
    shot(QStringLiteral("calendar-in-window-first-frame"));
    // The sixth week is there to be tapped in the first frame too.
    EXPECT_EQ(window.childAt(last), card->dayCell("2027-01-31"));

    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, third);
    QApplication::processEvents();
    shot(QStringLiteral("calendar-in-window-after-first-tap"));
    EXPECT_EQ(compose.pendingStart(), "2027-01-03");
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, fifth);
    QApplication::processEvents();
    EXPECT_EQ(compose.pendingStart(), "2027-01-03");
    EXPECT_EQ(compose.pendingEnd(), "2027-01-05");
}

}  // namespace
}  // namespace tarnbell
