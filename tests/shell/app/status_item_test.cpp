// The tray item: its menu as the user reads it, the title for every state, and what the drawn
// icon shows (outline or filled tent, the count, the armed ring, the red dot of a held booking).

#include <QAction>
#include <QMenu>
#include <QPainter>

#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

#include "shell/app/status_item.h"

namespace tarnbell {
namespace {

using State = StatusItem::State;

QStringList visibleTitles(const QMenu& menu) {
    QStringList titles;
    for (QAction* action : menu.actions()) {
        if (!action->isVisible())
            continue;
        titles << (action->isSeparator() ? QStringLiteral("—") : action->text());
    }
    return titles;
}

TEST(StatusItem, AFreshItemShowsTheMenuInOrderWithoutTheUpdateOffer) {
    StatusItem item(false, false);
    EXPECT_EQ(visibleTitles(*item.menu()),
              (QStringList{"Open TarnbellUSA", "Account…", "—", "Not watching", "Start Watching",
                           "Check Now", "—", "Mute chime", "—", "Quit"}));
    EXPECT_FALSE(item.statusLine()->isEnabled());
    EXPECT_EQ(item.title(), QString());
    EXPECT_EQ(item.menu()->actions().last()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
}

TEST(StatusItem, OptionalItemsAndTheUpdateOfferComeAndGo) {
    StatusItem item(true, true);
    const QStringList titles = visibleTitles(*item.menu());
    EXPECT_TRUE(titles.contains("Edging Room…"));
    EXPECT_TRUE(titles.contains("Scanning activity…"));

    item.setUpdateVersion(QStringLiteral("2.139"));
    EXPECT_EQ(visibleTitles(*item.menu()).first(), "Update to TarnbellUSA 2.139…");
    item.setUpdateVersion(std::nullopt);
    EXPECT_EQ(visibleTitles(*item.menu()).first(), "Open TarnbellUSA");

    item.setMuted(true);
    EXPECT_EQ(item.muteItem()->text(), "Chime muted");
    EXPECT_TRUE(item.muteItem()->isChecked());
    item.setWatching(true);
    EXPECT_EQ(item.watchItem()->text(), "Stop Watching");
}

TEST(StatusItem, TitleAndTooltipForEveryState) {
    struct Case {
        State state;
        bool armed;
        QString title;
    };
    const Case cases[] = {
        {State::idle(), false, ""},      {State::idle(), true, " ○"},
        {State::watching(), false, ""},  {State::watching(), true, " ○"},
        {State::found(3), false, " 3"},  {State::found(12), true, " 12 ○"},
        {State::found(0), false, ""},    {State::holding(), true, " ●"},
        {State::holding(), false, " ●"},
    };
    for (const Case& c : cases) {
        StatusItem item(false, false);
        item.enterTray();
        item.setArmed(c.armed);
        item.setState(c.state);
        EXPECT_EQ(item.title(), c.title) << static_cast<int>(c.state.kind) << " " << c.armed;
        EXPECT_TRUE(item.trayIcon()->toolTip().startsWith(QStringLiteral("TarnbellUSA") + c.title));
    }
}

// Whether the pixel at a point of the 18-point design (y upwards) is inked.
bool inkedAt(const QImage& image, double x, double y) {
    const double scale = image.width() / 18.0;
    return qAlpha(image.pixel(int(x * scale), int((18 - y) * scale))) > 128;
}

TEST(StatusItem, TheIconDrawsTheStateIntoItself) {
    StatusItem item(false, false);
    const QColor ink(Qt::black);
    // Idle: the tent is an outline, hollow in the middle.
    QImage idle = item.iconImage(72, ink);
    EXPECT_FALSE(inkedAt(idle, 9, 5));
    EXPECT_TRUE(inkedAt(idle, 6, 13));  // the ridge's first peak

    item.setState(State::watching());
    EXPECT_TRUE(inkedAt(item.iconImage(72, ink), 9, 5));

    // Armed: a ring in the top right corner.
    item.setArmed(true);
    const QImage armed = item.iconImage(72, ink);
    bool ring = false;
    for (int x = 48; x < 72 && !ring; ++x)
        for (int y = 0; y < 24 && !ring; ++y)
            ring = qAlpha(armed.pixel(x, y)) > 128;
    EXPECT_TRUE(ring);

    // Holding: a red dot in the bottom right, whatever else is set.
    item.setState(State::holding());
    const QColor dot = item.iconImage(72, ink).pixelColor(62, 62);
    EXPECT_GT(dot.red(), 200);
    EXPECT_LT(dot.green(), 100);
}

// The icon over a dark panel and over a light one, in the toolkit's own ink and in a light
// one: in every pairing some of its marks stand out clearly from the panel.
TEST(StatusItem, TheIconReadsOnADarkPanelAndOnALightOne) {
    StatusItem item(false, false);
    const auto contrast = [](const QImage& icon, const QColor& panel) {
        QImage shown(icon.size(), QImage::Format_ARGB32_Premultiplied);
        shown.fill(panel);
        QPainter p(&shown);
        p.drawImage(0, 0, icon);
        p.end();
        int most = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                most = std::max(most, std::abs(qGray(shown.pixel(x, y)) - qGray(panel.rgb())));
        return most;
    };
    for (const State state : {State::idle(), State::watching(), State::found(4)}) {
        item.setState(state);
        for (const QColor& ink : {QColor(Qt::black), QColor(Qt::white), QColor("#303030")}) {
            for (const QColor& panel : {QColor("#1E1E1E"), QColor("#F2F2F2"), QColor("#000000")}) {
                EXPECT_GT(contrast(item.iconImage(22, ink), panel), 150)
                    << "ink " << ink.name().toStdString() << " on " << panel.name().toStdString();
            }
        }
    }
}

// The tray host is another process: the icon goes to it only when what it shows changes, and
// a status line that changes only the tooltip leaves the icon alone.
TEST(StatusItem, TheIconIsSentOnlyWhenItChanges) {
    StatusItem item(false, false);
    // Out of the tray until told: what it shows by then goes with it when it enters.
    item.setStatusText(QStringLiteral("Not watching"));
    item.setState(State::found(3));
    EXPECT_EQ(item.trayIcon(), nullptr);
    item.enterTray();
    ASSERT_NE(item.trayIcon(), nullptr);
    EXPECT_EQ(item.trayIcon()->toolTip(), QStringLiteral("TarnbellUSA 3\nNot watching"));
    EXPECT_FALSE(item.trayIcon()->icon().isNull());
    item.setState(State::idle());
    const auto sent = [&] { return item.trayIcon()->icon().cacheKey(); };
    const qint64 first = sent();
    item.setStatusText(QStringLiteral("Checking..."));
    item.setStatusText(QStringLiteral("Watching"));
    item.setState(State::idle());
    item.setArmed(false);
    EXPECT_EQ(sent(), first);
    EXPECT_TRUE(item.trayIcon()->toolTip().endsWith(QStringLiteral("\nWatching")));

    item.setState(State::found(2));
    const qint64 found = sent();
    EXPECT_NE(found, first);
    item.setState(State::found(2));
    item.setStatusText(QStringLiteral("Checking..."));
    EXPECT_EQ(sent(), found);
    item.setArmed(true);
    EXPECT_NE(sent(), found);
}

TEST(StatusItem, MenuCommandsRunTheirCallbacksAndNothingWhenUnset) {
    StatusItem item(false, false);
    int opened = 0, quits = 0;
    item.onOpen = [&] { ++opened; };
    item.onQuit = [&] { ++quits; };
    for (QAction* action : item.menu()->actions())
        action->trigger();  // the rest are unset
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(quits, 1);
}

}  // namespace
}  // namespace tarnbell
