// The compose form with real input on the offscreen platform: composing searches by pointer and
// keyboard, the start pause and the request that reaches the bridge, refusals, the six-search
// limit, restored blocks, the calendar's months and past days, and the layout at the window's
// minimum size.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMenu>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "core/base/json_reader.h"
#include "shell/bridge/bridge_request.h"
#include "shell/common/elided_text.h"
#include "shell/common/glass_button.h"
#include "shell/common/planet_looks.h"
#include "shell/compose/views/calendar_card.h"
#include "shell/compose/views/compose_look.h"
#include "shell/compose/views/compose_view.h"
#include "shell/compose/views/draft_block.h"
#include "shell/compose/views/glass_segments.h"
#include "shell/compose/views/site_filter_panel.h"
#include "tests/support/hang_limit.h"

namespace tarnbell {
namespace {

template <typename F>
bool spinUntil(F&& condition, int limitMs = testing::HANG_MS) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limitMs) {
            return false;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

void click(QWidget* widget) {
    ASSERT_TRUE(widget);
    ASSERT_TRUE(widget->isVisible()) << widget->accessibleName().toStdString();
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    QApplication::processEvents();
}

JSONValue json(const std::string& text) {
    return JSONReader::parse(text).value_or(JSONValue());
}

// The opacity of what a widget draws at a point, rendered alone on a transparent image.
double alphaAt(QWidget* widget, QPoint at) {
    QImage image(widget->size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image.pixelColor(at).alphaF();
}

// The window's backdrop: a plain plate colour behind the form, so a snapshot reads.
class Backdrop : public QWidget {
  public:
    bool dark = false;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QLinearGradient sky(0, 0, 0, height());
        sky.setColorAt(0, dark ? QColor(38, 52, 66) : QColor(240, 196, 150));
        sky.setColorAt(ComposeView::HORIZON, dark ? QColor(58, 74, 86) : QColor(226, 160, 112));
        sky.setColorAt(1, dark ? QColor(28, 36, 40) : QColor(120, 92, 70));
        p.fillRect(rect(), sky);
    }
};

class ComposeForm : public ::testing::Test {
  protected:
    ComposeForm() {
        settings =
            std::make_shared<QSettings>(folder.filePath("defaults.ini"), QSettings::IniFormat);
        model.setCatalog({
            {"232447", "Upper Pines", "Upper Pines Campground",
             "Yosemite National Park, California", "Yosemite National Park"},
            {"232450", "Lower Pines", "Lower Pines Campground",
             "Yosemite National Park, California", "Yosemite National Park"},
            {"232446", "Wawona", "Wawona Campground", "Yosemite National Park, California",
             "Yosemite National Park"},
            {"99", "Pinecrest", "Pinecrest", "Stanislaus National Forest, California",
             "Stanislaus National Forest"},
        });
        window.resize(1024, 672);
        view = new ComposeView(
            model, QColor(0xE0, 0x8D, 0x5A), [this](int value) { spins.push_back(value); },
            [this] { ++signIns; }, &window, settings);
        view->setToday(QDate(2027, 6, 15));
        view->setGeometry(window.rect());
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window, testing::HANG_MS));
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window, testing::HANG_MS));
        QApplication::processEvents();
    }

    // Renders the whole window as it stands; kept as a PNG when TARNBELL_SNAPSHOTS names a folder.
    QImage snapshot(const QString& name) {
        QApplication::processEvents();
        QImage image(window.size() * 2, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(2);
        image.fill(Qt::transparent);
        window.render(&image);
        // Popovers and menus are drawn by the form itself, so they are in the picture too.
        const QByteArray folderName = qgetenv("TARNBELL_SNAPSHOTS");
        if (!folderName.isEmpty()) {
            QDir().mkpath(QString::fromLocal8Bit(folderName));
            image.save(QString::fromLocal8Bit(folderName) + "/" + name + ".png");
        }
        return image;
    }

    void typeCampground(const QString& text) {
        QLineEdit* field = view->campgroundField();
        click(field);
        EXPECT_TRUE(field->hasFocus());
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field, text);
        QApplication::processEvents();
    }

    void tapDays(const std::string& from, const std::string& to) {
        click(view->nightsButton());
        CalendarCard* card = view->calendarCard();
        ASSERT_TRUE(card);
        EXPECT_EQ(card->month(), 6);  // every opening starts on the current month
        click(card->nextButton());
        EXPECT_EQ(card->month(), 7);
        click(card->dayCell(from));
        click(card->dayCell(to));
    }

    void chooseNights(const QString& label) {
        CalendarCard* card = view->calendarCard();
        ASSERT_TRUE(card);
        click(card->nightsMenuButton());
        QMenu* menu = card->nightsMenu();
        ASSERT_TRUE(spinUntil([&] { return menu->isVisible(); }));
        QAction* chosen = nullptr;
        for (QAction* action : menu->actions()) {
            if (action->text() == label) {
                chosen = action;
            }
        }
        ASSERT_TRUE(chosen) << label.toStdString();
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(chosen).center());
        ASSERT_TRUE(spinUntil([&] { return !menu->isVisible(); }));
    }

    void chooseSegment(GlassSegments* segments, const QString& title) {
        ASSERT_TRUE(segments);
        for (ComposePlainButton* segment : segments->segments()) {
            if (segment->accessibleName() == title) {
                click(segment);
                return;
            }
        }
        FAIL() << title.toStdString();
    }

    QVariantMap lastRequest() {
        EXPECT_FALSE(calls.empty());
        if (calls.empty()) {
            return {};
        }
        EXPECT_EQ(calls.back().first, "start_watching");
        EXPECT_TRUE(bridgeJSONValue(calls.back().second.value(0), "settings").ok());
        return calls.back().second.value(0).toMap();
    }

    QTemporaryDir folder;
    std::shared_ptr<QSettings> settings;
    std::vector<std::pair<std::string, QVariantList>> calls;
    BridgeCallResult answer{QVariantMap{{"ok", true}}};
    ComposeModel model{[this](const std::string& method, const QVariantList& arguments) {
        calls.emplace_back(method, arguments);
        return answer;
    }};
    std::vector<int> spins;
    int signIns = 0;
    Backdrop window;
    ComposeView* view = nullptr;
};

TEST_F(ComposeForm, TwoSearchesByPointerAndKeyboardReachTheBridge) {
    EXPECT_FALSE(view->startButton()->isEnabled());  // nothing to start yet
    EXPECT_EQ(view->nightsCaption(), "Pick your nights");
    snapshot("compose-empty");

    // A campground from the suggestions, by typing and a click.
    typeCampground("upper");
    ASSERT_EQ(view->suggestionButtons().size(), 1u);
    snapshot("compose-suggestions");
    // The list's glass ends at its own edge: no shadow cut into a box at its corners.
    QWidget* list = view->findChild<QWidget*>(QStringLiteral("campground-suggestions"));
    ASSERT_TRUE(list && list->isVisible());
    EXPECT_EQ(alphaAt(list, QPoint(0, list->height() - 1)), 0);
    EXPECT_EQ(alphaAt(list, QPoint(list->width() - 1, list->height() - 1)), 0);
    click(view->suggestionButtons()[0]);
    EXPECT_EQ(model.chosenCampground(), "Upper Pines Campground");
    EXPECT_EQ(view->campgroundField()->text(), "Upper Pines Campground");
    EXPECT_FALSE(view->campgroundField()->hasFocus());
    EXPECT_TRUE(view->suggestionButtons().empty());

    // Nights on the calendar, the minimum from its menu.
    tapDays("2027-07-04", "2027-07-07");
    EXPECT_EQ(view->nightsCaption(), "July 4–7 · 3 nights");  // the whole stay is the minimum
    snapshot("compose-calendar");
    chooseNights("2 or more nights");
    EXPECT_EQ(model.minNights(), 2);
    EXPECT_EQ(view->nightsCaption(), "July 4–7 · 2 or more nights");
    // A click elsewhere closes the calendar.
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(900, 400));
    EXPECT_FALSE(view->calendarCard());

    // An RV one foot longer than the stored default, accessible sites included.
    click(view->filterButton());
    SiteFilterPanel* panel = view->siteFilterPanel();
    ASSERT_TRUE(panel);
    EXPECT_FALSE(panel->lengthRow()->isVisible());
    chooseSegment(panel->equipment(), "RV");
    EXPECT_EQ(view->filterCaption(), "RV · 24 ft");
    ASSERT_TRUE(panel->lengthRow()->isVisible());
    click(panel->plusButton());
    EXPECT_EQ(panel->lengthLabel()->text(), "25 ft");
    chooseSegment(panel->accessibility(), "Include");
    snapshot("compose-site-filter");
    QTest::keyClick(panel->accessibility()->segments()[1], Qt::Key_Escape);
    EXPECT_FALSE(view->siteFilterPanel());
    EXPECT_EQ(settings->value("rvFeet").toInt(), 25);

    EXPECT_EQ(view->addHint(), "Add these nights at Upper Pines Campground to the watch.");
    click(view->addButton());
    ASSERT_EQ(view->draftBlocks().size(), 1u);
    EXPECT_EQ(view->nightsCaption(), "Pick your nights");

    // The second search by keyboard: typing, an arrow and Return.
    typeCampground("pines");
    ASSERT_EQ(view->suggestionButtons().size(), 2u);
    QTest::keyClick(view->campgroundField(), Qt::Key_Down);
    QTest::keyClick(view->campgroundField(), Qt::Key_Return);
    EXPECT_EQ(model.chosenCampground(), "Lower Pines Campground");
    tapDays("2027-07-10", "2027-07-12");
    QTest::keyClick(view->calendarCard()->dayCell("2027-07-12"), Qt::Key_Escape);
    EXPECT_FALSE(view->calendarCard());
    click(view->filterButton());
    chooseSegment(view->siteFilterPanel()->equipment(), "Tent");
    chooseSegment(view->siteFilterPanel()->accessibility(), "Leave out");
    click(view->filterButton());  // the button closes its own popover
    EXPECT_FALSE(view->siteFilterPanel());

    // Start adds the complete pending search, spins the figures and starts after the pause.
    click(view->startButton());
    EXPECT_EQ(view->draftBlocks().size(), 2u);
    EXPECT_EQ(spins, std::vector<int>{1});
    EXPECT_TRUE(view->startIsWaitingForBoys());
    EXPECT_TRUE(calls.empty());
    // A second press during the pause is ignored.
    click(view->startButton());
    EXPECT_EQ(spins, std::vector<int>{1});
    snapshot("compose-two-searches");
    ASSERT_TRUE(spinUntil([&] { return !calls.empty(); }));
    EXPECT_FALSE(view->startIsWaitingForBoys());
    EXPECT_EQ(calls.size(), 1u);

    QVariantMap request = lastRequest();
    EXPECT_EQ(request.size(), 7);
    EXPECT_EQ(request.value("date_ranges"), jsonObject(json(R"([
      {"start": "2027-07-04", "end": "2027-07-07", "min": 2,
       "campgrounds": ["Upper Pines Campground"], "equipment": "rv", "equipment_feet": 25,
       "accessibility": "included"},
      {"start": "2027-07-10", "end": "2027-07-12", "min": 2,
       "campgrounds": ["Lower Pines Campground"], "equipment": "tent",
       "accessibility": "not_included"}])")));
    EXPECT_EQ(request.value("enabled_campgrounds"),
              QVariant(QVariantList{"Upper Pines Campground", "Lower Pines Campground"}));
    EXPECT_EQ(request.value("accessible_ok"), QVariant(true));
    EXPECT_EQ(request.value("auto_open"), QVariant(false));  // the sign-in state is not known
    EXPECT_FALSE(view->startErrorsLabel()->isVisible());
}

TEST_F(ComposeForm, RefusalsShowAndReturnStartsFromTheFocusedButton) {
    view->setReduceMotion(true);
    answer =
        BridgeCallResult{QVariantMap{{"ok", false},
                                     {"errors", QStringList{"Choose each campground again.",
                                                            "The watch could not be started."}}}};
    Settings saved;
    saved.dateRanges = {json(R"({"start": "2027-07-04", "end": "2027-07-06",
                                  "campgrounds": ["Nowhere Flat"]})")};
    model.restore(saved);
    view->startButton()->setFocus();
    QTest::keyClick(view->startButton(), Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return !calls.empty(); }));
    ASSERT_TRUE(spinUntil([&] { return view->startErrorsLabel()->isVisible(); }));
    EXPECT_EQ(view->startErrorsLabel()->text(),
              "Choose each campground again.  The watch could not be started.");
    // The failure text sits under the blocks, inside the form.
    EXPECT_GT(view->startErrorsLabel()->y(), view->draftBlocks()[0]->mapTo(view, QPoint()).y());
    snapshot("compose-start-error");

    // A second press finds nothing pending and starts once more; success clears the text.
    answer = BridgeCallResult{QVariantMap{{"ok", true}}};
    QTest::keyClick(view->startButton(), Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return calls.size() == 2; }));
    ASSERT_TRUE(spinUntil([&] { return !view->startErrorsLabel()->isVisible(); }));
    EXPECT_EQ(spins, (std::vector<int>{1, 2}));

    // A filter the campground cannot serve shows its refusal under the toolbar.
    model.setChosenCampground("Pinecrest");
    model.setPendingFilter(SiteFilter{Equipment::groupSite(), Accessibility::notIncluded});
    EXPECT_TRUE(view->filterErrorLabel()->isVisible());
    EXPECT_EQ(view->filterErrorLabel()->text().toStdString(), SITE_FILTER_COVERAGE_ERROR);
    EXPECT_FALSE(view->addButton()->isEnabled());
}

TEST_F(ComposeForm, SixSearchLimitAndRemovingABlock) {
    Settings saved;
    for (int i = 1; i <= 6; ++i) {
        saved.dateRanges.push_back(json("{\"start\": \"2027-07-0" + std::to_string(i) +
                                        "\", \"end\": \"2027-07-1" + std::to_string(i) +
                                        "\", \"min\": 2, \"campgrounds\": [\"Wawona\"]}"));
    }
    model.restore(saved);
    ASSERT_EQ(view->draftBlocks().size(), 6u);
    // Two rows of three.
    std::set<int> rows;
    for (DraftBlock* block : view->draftBlocks()) {
        rows.insert(block->y());
    }
    EXPECT_EQ(rows.size(), 2u);
    EXPECT_EQ(view->addButton()->accessibleName(), "Six is the lot");
    EXPECT_EQ(view->addHint(), "Six searches is the most one watch can run.");
    model.tapDay("2027-08-01");
    model.tapDay("2027-08-03");
    EXPECT_FALSE(view->addButton()->isEnabled());
    snapshot("compose-six");

    // The remove button shows while the pointer is over its block, and removes that one.
    DraftBlock* second = view->draftBlocks()[1];
    const int secondID = second->draftID();
    EXPECT_EQ(second->removeButton()->accessibleName(),
              "Remove July 2–12 · Wawona · 2 or more nights");
    QTest::mouseMove(second, second->rect().center());
    ASSERT_TRUE(spinUntil([&] { return second->hovered(); }));
    click(second->removeButton());
    ASSERT_TRUE(spinUntil([&] { return view->draftBlocks().size() == 5u; }));
    for (const DraftSearch& draft : model.stack()) {
        EXPECT_NE(draft.id, secondID);
    }
    EXPECT_EQ(view->addButton()->accessibleName(), "Add");
    EXPECT_TRUE(view->addButton()->isEnabled());
    // Rows of three and two; the fourth block's planet is the fourth look.
    rows.clear();
    for (DraftBlock* block : view->draftBlocks()) {
        rows.insert(block->y());
    }
    EXPECT_EQ(rows.size(), 2u);
    EXPECT_EQ(view->draftBlocks()[3]->position(), 3);
    // The blocks report where their planets stand, in the window's coordinates.
    DraftBlock* fourth = view->draftBlocks()[3];
    const QPointF expected = QPointF(fourth->mapTo(&window, QPoint())) + fourth->glyphCentre();
    EXPECT_TRUE(spinUntil([&] {
        auto origins = model.orderedBlockOrigins();
        return origins.size() == 5u && origins[3] == expected;
    }));
}

TEST_F(ComposeForm, RestoredSearchesShowAsTheSameBlocks) {
    const char* saved = R"([
      {"start": "2027-07-04", "end": "2027-07-07", "min": 2, "campgrounds": ["Upper Pines"],
       "equipment": "tent", "accessibility": "not_included"},
      {"start": "2027-07-30", "end": "2027-08-02", "min": 3, "campgrounds": ["Wawona Campground"],
       "equipment": "rv", "equipment_feet": 30, "accessibility": "only"}])";
    Settings settings;
    settings.dateRanges = *json(saved).arrayValue();
    model.restore(settings);
    ASSERT_EQ(view->draftBlocks().size(), 2u);
    EXPECT_EQ(view->draftBlocks()[0]->accessibleName(),
              "July 4–7 · Upper Pines · 2 or more nights");
    EXPECT_EQ(view->draftBlocks()[1]->accessibleName(), "July 30 – Aug 2 · Wawona");
    EXPECT_EQ(DraftBlock::detail(model.stack()[1]), "RV 30 ft · accessible sites only");
    EXPECT_EQ(view->filterCaption(), "RV · 30 ft");  // the last search's filter is pending
    EXPECT_EQ(view->campgroundField()->text(), "Wawona Campground");
    EXPECT_TRUE(view->startButton()->isEnabled());
    // The stored RV length, not the restored search's, is what the length row offers.
    click(view->filterButton());
    EXPECT_EQ(view->siteFilterPanel()->lengthLabel()->text(), "24 ft");
    click(view->siteFilterPanel()->minusButton());
    EXPECT_EQ(view->filterCaption(), "RV · 23 ft");
    click(view->filterButton());
    // The same searches go back out unchanged.
    view->setReduceMotion(true);
    click(view->startButton());
    ASSERT_TRUE(spinUntil([&] { return !calls.empty(); }));
    QVariantList ranges = lastRequest().value("date_ranges").toList();
    ASSERT_EQ(ranges.size(), 2);
    EXPECT_EQ(ranges[1], jsonObject(json(saved).arrayValue()->at(1)));
}

TEST_F(ComposeForm, CalendarMonthsPastDaysAndMarks) {
    CalendarCard card(model, QColor(0xE0, 0x8D, 0x5A), false, QDate(2026, 12, 17));
    card.resize(card.sizeHint());
    card.show();
    EXPECT_EQ(card.year(), 2026);
    EXPECT_EQ(card.month(), 12);
    EXPECT_FALSE(card.dayCell("2026-12-16")->isEnabled());
    EXPECT_TRUE(card.dayCell("2026-12-17")->isEnabled());
    QTest::mouseClick(card.dayCell("2026-12-16"), Qt::LeftButton);
    EXPECT_FALSE(model.pendingStart());  // a past day takes no tap
    click(card.nextButton());
    EXPECT_EQ(card.year(), 2027);
    EXPECT_EQ(card.month(), 1);
    click(card.previousButton());
    click(card.previousButton());
    EXPECT_EQ(card.month(), 11);
    EXPECT_FALSE(card.dayCell("2026-11-30")->isEnabled());
    for (int i = 0; i < 11; ++i) {
        card.stepMonth(1);
    }
    EXPECT_EQ(card.year(), 2027);
    EXPECT_EQ(card.month(), 10);
    EXPECT_EQ(card.weekRows(), 6);  // 1 October 2027 is a Friday: 5 blanks and 31 days
    EXPECT_EQ(card.dayCell("2027-10-04")->objectName(), "calendar-day-2027-10-04");

    Settings settings;
    settings.dateRanges = {
        json(R"({"start": "2027-10-02", "end": "2027-10-05", "campgrounds": ["Wawona"]})"),
        json(R"({"start": "2027-10-20", "end": "2027-10-22", "campgrounds": ["Wawona"]})")};
    model.restore(settings);
    click(card.dayCell("2027-10-10"));
    EXPECT_EQ(card.dayCell("2027-10-10")->accessibleDescription(), "Check-in");
    EXPECT_FALSE(card.nightsMenuButton()->isVisible());
    click(card.dayCell("2027-10-13"));
    EXPECT_EQ(card.dayCell("2027-10-13")->accessibleDescription(), "Check-out");
    EXPECT_EQ(card.dayCell("2027-10-11")->accessibleDescription(), "Selected night");
    EXPECT_TRUE(card.dayCell("2027-10-11")->isChecked());
    EXPECT_TRUE(card.nightsMenuButton()->isVisible());
    EXPECT_EQ(card.nightsMenuButton()->accessibleDescription(), "3 nights");

    // The check-in is filled with the colour the third search will take; a stacked search's
    // check-out day is outlined in its own colour.
    QImage image(card.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    card.render(&image);
    const QColor pending = rowHue(2);
    const QRect checkIn = card.dayCell("2027-10-10")->geometry();
    const QColor fill = image.pixelColor(checkIn.left() + 4, checkIn.center().y());
    EXPECT_NEAR(fill.red(), pending.red(), 3);
    EXPECT_NEAR(fill.green(), pending.green(), 3);
    const QRect stacked = card.dayCell("2027-10-05")->geometry();
    const QColor outline = image.pixelColor(stacked.center().x(), stacked.top() + 1);
    EXPECT_NE(outline, QColor(Qt::white));
    if (qEnvironmentVariableIsSet("TARNBELL_SNAPSHOTS")) {
        image.save(qEnvironmentVariable("TARNBELL_SNAPSHOTS") + "/calendar-card.png");
    }
}

// A calendar in use stays where it is: the second tap lands where the first frame showed the
// check-out day, in a month of five weeks and in one of six, and the calendar opens again on the
// month of the picked check-in.
TEST_F(ComposeForm, TheCalendarStaysUnderThePointerWhileDaysArePicked) {
    struct Case {
        const char* month;  // the month stepped to from June 2027
        int steps;
        std::string checkIn;
        std::string checkOut;
    };
    const Case cases[] = {
        {"five weeks", 1, "2027-07-06", "2027-07-08"},
        {"six weeks", 4, "2027-10-03", "2027-10-05"},
        {"six weeks, the last row", 4, "2027-10-24", "2027-10-31"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.month);
        // A complete range in June, so the first tap below starts a new one.
        model.tapDay("2027-06-20");
        model.tapDay("2027-06-22");
        click(view->nightsButton());
        CalendarCard* card = view->calendarCard();
        ASSERT_TRUE(card);
        EXPECT_EQ(card->month(), 6);
        for (int i = 0; i < c.steps; ++i) {
            click(card->nextButton());
        }
        // Where the first frame shows the two days, in the window.
        QApplication::processEvents();
        auto centreOf = [&](const std::string& day) {
            QWidget* cell = card->dayCell(day);
            EXPECT_TRUE(cell);
            return cell ? cell->mapTo(&window, cell->rect().center()) : QPoint();
        };
        const QPoint checkIn = centreOf(c.checkIn);
        const QPoint checkOut = centreOf(c.checkOut);
        const QRect cardBefore(card->mapTo(&window, QPoint()), card->size());
        const QString name = QString::number(&c - cases);
        snapshot("calendar-" + name + "-before-first-tap");

        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, checkIn);
        QApplication::processEvents();
        EXPECT_EQ(model.pendingStart(), c.checkIn);
        snapshot("calendar-" + name + "-after-first-tap");
        EXPECT_EQ(QRect(card->mapTo(&window, QPoint()), card->size()), cardBefore)
            << "the calendar moved or changed its size under the pointer";
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, checkOut);
        QApplication::processEvents();
        EXPECT_EQ(model.pendingStart(), c.checkIn);
        EXPECT_EQ(model.pendingEnd(), c.checkOut);

        // Closed and opened again, it shows the check-in's month, where the user left it.
        QTest::keyClick(card->dayCell(c.checkOut), Qt::Key_Escape);
        ASSERT_FALSE(view->calendarCard());
        click(view->nightsButton());
        ASSERT_TRUE(view->calendarCard());
        EXPECT_EQ(view->calendarCard()->month(), std::stoi(c.checkIn.substr(5, 2)));
        EXPECT_EQ(view->calendarCard()->year(), 2027);
        // Space on a focused day picks it, and Escape still closes the calendar.
        QWidget* day = view->calendarCard()->dayCell(c.checkIn);
        ASSERT_TRUE(day);
        day->setFocus(Qt::TabFocusReason);
        QTest::keyClick(day, Qt::Key_Space);
        EXPECT_EQ(model.pendingStart(), c.checkIn);
        EXPECT_FALSE(model.pendingEnd());
        QTest::keyClick(day, Qt::Key_Escape);
        EXPECT_FALSE(view->calendarCard());
    }
}

// Each item of the minimum-stay menu, once picked, is what the menu's button and the nights
// button then say.
TEST_F(ComposeForm, ThePickedMinimumStayReadsAsItsMenuItem) {
    tapDays("2027-07-04", "2027-07-08");
    CalendarCard* card = view->calendarCard();
    ASSERT_TRUE(card);
    QStringList items;
    click(card->nightsMenuButton());
    ASSERT_TRUE(spinUntil([&] { return card->nightsMenu()->isVisible(); }));
    for (QAction* action : card->nightsMenu()->actions()) {
        items << action->text();
    }
    card->nightsMenu()->hide();
    ASSERT_EQ(items.size(), 4);
    for (const QString& item : items) {
        SCOPED_TRACE(item.toStdString());
        chooseNights(item);
        EXPECT_EQ(card->nightsMenuButton()->accessibleDescription(), item);
        EXPECT_EQ(view->nightsCaption(), "July 4–8 · " + item);
    }
}

TEST_F(ComposeForm, ControlsStandApartAtTheMinimumSize) {
    Settings settings;
    for (int i = 1; i <= 6; ++i) {
        settings.dateRanges.push_back(json("{\"start\": \"2027-07-0" + std::to_string(i) +
                                           "\", \"end\": \"2027-07-1" + std::to_string(i) +
                                           "\", \"campgrounds\": [\"Upper Pines\"],"
                                           " \"equipment\": \"rv\", \"equipment_feet\": 40}"));
    }
    model.restore(settings);
    model.setChosenCampground("Pinecrest");
    model.setPendingFilter(SiteFilter{Equipment::groupSite(), Accessibility::only});
    model.setStartErrors("The watch could not be started.");
    model.updateAuthState("out");
    QApplication::processEvents();
    const QRect bounds = view->rect();
    std::vector<std::pair<std::string, QRect>> frames;
    auto frame = [&](const char* name, QWidget* widget) {
        frames.emplace_back(name, QRect(widget->mapTo(view, QPoint()), widget->size()));
    };
    frame("plate", view->plateButtons()[0]->parentWidget());
    frame("bar", view->capsuleBar());
    frame("add", view->addButton());
    frame("filter error", view->filterErrorLabel());
    for (DraftBlock* block : view->draftBlocks()) {
        frame("block", block);
    }
    frame("start errors", view->startErrorsLabel());
    frame("start", view->startButton());
    frame("caption", view->captionButton()->parentWidget());
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_TRUE(bounds.contains(frames[i].second)) << frames[i].first;
        for (size_t j = i + 1; j < frames.size(); ++j) {
            EXPECT_FALSE(frames[i].second.intersects(frames[j].second))
                << frames[i].first << " and " << frames[j].first;
        }
    }
    // With no landscape frame yet the start panel's centre stands 52 above 645/1024 of the form.
    EXPECT_DOUBLE_EQ(view->startPanelCentreY(), 672 * ComposeView::HORIZON - 52);
    const QRect start = frames[frames.size() - 2].second;
    EXPECT_NEAR(start.top() + AppGlassButton::RING_MARGIN, 672 * ComposeView::HORIZON - 88, 1);
    view->setVistaFrame(QRectF(0, -100, 1024, 1024));
    EXPECT_DOUBLE_EQ(view->startPanelCentreY(), -100 + 1024 * ComposeView::HORIZON - 52);
    view->setVistaFrame(QRectF());
    snapshot("compose-minimum-size");
}

TEST_F(ComposeForm, CaptionLineFollowsTheArmingState) {
    struct Case {
        const char* state;
        bool watchOnly;
        const char* caption;
        const char* button;
    };
    const Case cases[] = {
        {"unknown", false, "", nullptr},
        {"out", false, "and a site that opens goes in your Recreation.gov cart.", "Sign in"},
        {"in", false, "When a site opens, we put it in your Recreation.gov cart.", "Watch only"},
        {"in", true, "When a site opens, we tell you. Nothing goes in your cart.",
         "Put it in my cart"},
    };
    for (const Case& c : cases) {
        model.updateAuthState(c.state);
        model.setWatchOnly(c.watchOnly);
        EXPECT_EQ(view->captionLine().caption, c.caption) << c.state;
        EXPECT_EQ(view->captionButton()->isVisible(), c.button != nullptr) << c.state;
        if (c.button) {
            EXPECT_EQ(view->captionButton()->text(), c.button);
        }
    }
    // Signed out, the button opens the account and the sentence follows it.
    model.updateAuthState("out");
    QApplication::processEvents();
    EXPECT_FALSE(view->captionBefore()->isVisible());
    EXPECT_TRUE(view->captionAfter()->isVisible());
    EXPECT_LT(view->captionButton()->x(), view->captionAfter()->x());
    click(view->captionButton());
    EXPECT_EQ(signIns, 1);
    // Signed in, the button switches the mode.
    model.updateAuthState("in");
    model.setWatchOnly(false);
    click(view->captionButton());
    EXPECT_TRUE(model.watchOnly());
    EXPECT_EQ(view->captionButton()->text(), "Put it in my cart");
}

TEST_F(ComposeForm, PlateSwitchKeepsTheChoice) {
    struct Case {
        QVariant stored;
        ComposePlate plate;
        const char* normalised;
    };
    const Case cases[] = {{QVariant(), ComposePlate::orange, "orange"},
                          {"mineral", ComposePlate::mineral, "mineral"},
                          {"Mineral", ComposePlate::orange, "orange"},
                          {"", ComposePlate::orange, "orange"}};
    for (const Case& c : cases) {
        settings->remove("composePlate");
        if (c.stored.isValid()) {
            settings->setValue("composePlate", c.stored);
        }
        EXPECT_EQ(view->plate(), c.plate) << c.stored.toString().toStdString();
        normalizeComposePlateDefault(*settings);
        EXPECT_EQ(settings->value("composePlate").toString(), c.normalised);
    }
    std::vector<ComposePlate> heard;
    QObject::connect(view, &ComposeView::plateChanged, [&](ComposePlate p) { heard.push_back(p); });
    click(view->plateButtons()[1]);
    EXPECT_EQ(settings->value("composePlate").toString(), "mineral");
    EXPECT_TRUE(view->dark());
    EXPECT_TRUE(view->plateButtons()[1]->isChecked());
    window.dark = true;
    Settings saved;
    saved.dateRanges = {json(R"({"start": "2027-07-04", "end": "2027-07-07", "min": 2,
                                  "campgrounds": ["Upper Pines"]})")};
    model.restore(saved);
    model.updateAuthState("in");
    snapshot("compose-mineral");
    // The popovers in the dark scheme.
    model.tapDay("2027-07-10");
    model.tapDay("2027-07-13");
    click(view->nightsButton());
    ASSERT_TRUE(view->calendarCard());
    click(view->calendarCard()->nextButton());
    snapshot("compose-mineral-calendar");
    click(view->filterButton());
    ASSERT_TRUE(view->siteFilterPanel());
    EXPECT_FALSE(view->calendarCard());
    snapshot("compose-mineral-site-filter");
    click(view->filterButton());
    click(view->plateButtons()[1]);  // the selected plate again
    EXPECT_EQ(settings->value("composePlate").toString(), "mineral");
    click(view->plateButtons()[0]);
    EXPECT_EQ(heard, (std::vector<ComposePlate>{ComposePlate::mineral, ComposePlate::mineral,
                                                ComposePlate::orange}));
    EXPECT_FALSE(view->dark());
}

TEST_F(ComposeForm, PlateSwitchFadesBetweenThePlates) {
    // A form of its own on a clock the test sets.
    double now = 500;
    Backdrop other;
    other.resize(1024, 672);
    auto* plated = new ComposeView(model, QColor(0xE0, 0x8D, 0x5A), nullptr, nullptr, &other,
                                   settings, [&] { return now; });
    plated->setGeometry(other.rect());
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other, testing::HANG_MS));
    ComposePlainButton* sun = plated->plateButtons()[0];
    ComposePlainButton* moon = plated->plateButtons()[1];
    // The capsule behind a symbol, at a point clear of the symbol: ink at 0.12 when selected.
    const QPoint capsule(4, sun->height() / 2);
    EXPECT_EQ(plated->plateSelectedness(ComposePlate::orange), 1);  // the stored plate, at once
    EXPECT_NEAR(alphaAt(sun, capsule), 0.12, 0.01);
    EXPECT_NEAR(alphaAt(moon, capsule), 0, 0.01);

    // The moon eases in while the sun eases out over 0.25 s, slow at both ends.
    click(moon);
    EXPECT_EQ(settings->value("composePlate").toString(), "mineral");
    struct Moment {
        double after;
        double moon;
    };
    const Moment moments[] = {
        {0, 0}, {0.0625, 0.12916193}, {0.125, 0.5}, {0.1875, 0.87083807}, {0.25, 1}, {3, 1}};
    for (const Moment& m : moments) {
        now = 500 + m.after;
        EXPECT_NEAR(plated->plateSelectedness(ComposePlate::mineral), m.moon, 1e-6) << m.after;
        EXPECT_NEAR(plated->plateSelectedness(ComposePlate::orange), 1 - m.moon, 1e-6) << m.after;
        EXPECT_NEAR(alphaAt(moon, capsule), 0.12 * m.moon, 0.01) << m.after;
        EXPECT_NEAR(alphaAt(sun, capsule), 0.12 * (1 - m.moon), 0.01) << m.after;
    }
    if (qEnvironmentVariableIsSet("TARNBELL_SNAPSHOTS")) {
        now = 500.125;
        QImage image(other.size(), QImage::Format_ARGB32_Premultiplied);
        other.render(&image);
        image.copy(0, 0, 240, 80)
            .save(qEnvironmentVariable("TARNBELL_SNAPSHOTS") + "/plate-switch-halfway.png");
        now = 503;
    }

    // Pressing the selected plate again starts nothing.
    click(moon);
    EXPECT_EQ(plated->plateSelectedness(ComposePlate::mineral), 1);
    // Under Reduce Motion the switch changes at once, and stays changed when motion returns.
    plated->setReduceMotion(true);
    click(sun);
    EXPECT_EQ(plated->plateSelectedness(ComposePlate::orange), 1);
    EXPECT_NEAR(alphaAt(sun, capsule), 0.12, 0.01);
    EXPECT_NEAR(alphaAt(moon, capsule), 0, 0.01);
    plated->setReduceMotion(false);
    EXPECT_EQ(plated->plateSelectedness(ComposePlate::orange), 1);
    EXPECT_EQ(plated->plateSelectedness(ComposePlate::mineral), 0);
}

TEST_F(ComposeForm, FilterChoicesAreHeardEvenWhenUnchanged) {
    settings->setValue("rvFeet", 24);
    click(view->filterButton());
    SiteFilterPanel* panel = view->siteFilterPanel();
    ASSERT_TRUE(panel);
    // Choosing what is already chosen still tells the model's observers.
    QSignalSpy spy(&model, &ComposeModel::changed);
    chooseSegment(panel->equipment(), "Tent");
    chooseSegment(panel->accessibility(), "Leave out");
    int heard = 0;
    for (const QList<QVariant>& signal : spy) {
        heard += signal.at(0).value<ComposeModel::Field>() == ComposeModel::Field::pendingFilter;
    }
    EXPECT_EQ(heard, 2);
    EXPECT_EQ(model.pendingFilter(), SiteFilter::any());

    // RV takes the stored length; fourteen steps down reach 10 feet, where the step is refused.
    chooseSegment(panel->equipment(), "RV");
    EXPECT_EQ(view->filterCaption(), "RV · 24 ft");
    for (int i = 0; i < 14; ++i) {
        click(panel->minusButton());
    }
    EXPECT_EQ(model.pendingFilter().equipment, Equipment::rv(10));
    EXPECT_FALSE(panel->minusButton()->isEnabled());
    QTest::mouseClick(panel->minusButton(), Qt::LeftButton);
    EXPECT_EQ(settings->value("rvFeet").toInt(), 10);
    // At 44 one step up reaches 45, the longest.
    settings->setValue("rvFeet", 44);
    chooseSegment(panel->equipment(), "Tent");
    chooseSegment(panel->equipment(), "RV");
    EXPECT_EQ(panel->lengthLabel()->text(), "44 ft");
    click(panel->plusButton());
    EXPECT_EQ(view->filterCaption(), "RV · 45 ft");
    EXPECT_FALSE(panel->plusButton()->isEnabled());
    EXPECT_TRUE(panel->minusButton()->isEnabled());

    // The popover's glass ends at its own edge: no shadow cut into a box at its corners.
    QWidget* popover = view->findChild<QWidget*>(QStringLiteral("site-popover"));
    ASSERT_TRUE(popover && popover->isVisible());
    EXPECT_EQ(alphaAt(popover, QPoint(0, popover->height() - 1)), 0);
    EXPECT_EQ(alphaAt(popover, QPoint(popover->width() - 1, popover->height() - 1)), 0);
    EXPECT_GT(alphaAt(popover, QPoint(popover->width() / 2, popover->height() - 2)), 0.9);
}

TEST_F(ComposeForm, CampgroundFieldFocusClearAndReturn) {
    // Suggestions show only while the field has the keyboard.
    model.setCampgroundQuery("pines");
    EXPECT_TRUE(view->suggestionButtons().empty());
    click(view->campgroundField());
    EXPECT_EQ(view->suggestionButtons().size(), 2u);
    QTest::keyClick(view->campgroundField(), Qt::Key_Escape);
    EXPECT_FALSE(view->campgroundField()->hasFocus());
    EXPECT_TRUE(view->suggestionButtons().empty());

    // Return picks the first suggestion; one more letter un-chooses it and brings the list back.
    click(view->campgroundField());
    QTest::keyClick(view->campgroundField(), Qt::Key_Return);
    EXPECT_EQ(model.chosenCampground(), "Upper Pines Campground");
    click(view->campgroundField());
    EXPECT_TRUE(view->suggestionButtons().empty());  // the text is the chosen name
    QTest::keyClick(view->campgroundField(), Qt::Key_End);
    QTest::keyClicks(view->campgroundField(), "s");
    EXPECT_FALSE(model.chosenCampground());
    EXPECT_EQ(model.campgroundQuery(), "Upper Pines Campgrounds");
    // Return with no suggestions only lets go of the keyboard.
    QTest::keyClick(view->campgroundField(), Qt::Key_Return);
    EXPECT_FALSE(view->campgroundField()->hasFocus());
    EXPECT_FALSE(model.chosenCampground());

    // The clear button shows with one letter and takes both the choice and the text.
    model.setChosenCampground(std::nullopt);
    model.setCampgroundQuery("");
    EXPECT_FALSE(view->clearButton()->isVisible());
    click(view->campgroundField());
    QTest::keyClicks(view->campgroundField(), "w");
    EXPECT_TRUE(view->clearButton()->isVisible());
    model.setChosenCampground("Wawona Campground");
    click(view->clearButton());
    EXPECT_FALSE(model.chosenCampground());
    EXPECT_EQ(model.campgroundQuery(), "");
    EXPECT_EQ(view->campgroundField()->text(), "");
    EXPECT_FALSE(view->clearButton()->isVisible());
}

TEST_F(ComposeForm, ALongCampgroundNameEndsInAnEllipsisUntilEdited) {
    const QString name = QStringLiteral(
        "Tuolumne Meadows Campground and Group Sites by the Lyell Fork of the Tuolumne River");
    model.setChosenCampground(name.toStdString());
    QApplication::processEvents();
    auto* field = qobject_cast<ElidingLineEdit*>(view->campgroundField());
    ASSERT_NE(field, nullptr);
    ASSERT_EQ(field->text(), name);
    ASSERT_FALSE(field->hasFocus());
    const QString shown = field->shownText();
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(name.startsWith(shown.chopped(1)));
    EXPECT_LT(field->fontMetrics().horizontalAdvance(shown), field->width());
    // The drawing shows the shortened text, not the cut one.
    QImage elided(field->size(), QImage::Format_ARGB32_Premultiplied);
    elided.fill(Qt::transparent);
    field->render(&elided);
    click(field);
    ASSERT_TRUE(field->hasFocus());
    EXPECT_EQ(field->shownText(), name) << "editing shows the whole name";
    QImage editing(field->size(), QImage::Format_ARGB32_Premultiplied);
    editing.fill(Qt::transparent);
    field->render(&editing);
    EXPECT_NE(elided, editing);
}

TEST_F(ComposeForm, TabWalksTheFormInOrder) {
    Settings saved;
    saved.dateRanges = {json(R"({"start": "2027-07-04", "end": "2027-07-06",
                                  "campgrounds": ["Wawona"]})")};
    model.restore(saved);  // chooses Wawona, so the clear button shows
    model.updateAuthState("in");
    model.tapDay("2027-07-10");
    model.tapDay("2027-07-12");  // the add button is enabled
    QApplication::processEvents();
    view->plateButtons()[0]->setFocus(Qt::TabFocusReason);
    std::vector<QWidget*> seen{QApplication::focusWidget()};
    for (int i = 0; i < 9; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        seen.push_back(QApplication::focusWidget());
    }
    const std::vector<QWidget*> expected{
        view->plateButtons()[0], view->plateButtons()[1],
        view->nightsButton(),    view->campgroundField(),
        view->clearButton(),     view->filterButton(),
        view->addButton(),       view->draftBlocks()[0]->removeButton(),
        view->startButton(),     view->captionButton()};
    ASSERT_EQ(seen.size(), expected.size());
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i], expected[i])
            << i << " " << (seen[i] ? seen[i]->accessibleName().toStdString() : "");
    }
    // Space on the focused add button adds the pending search.
    view->addButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(view->addButton(), Qt::Key_Space);
    EXPECT_EQ(model.stack().size(), 2u);
}

TEST_F(ComposeForm, ASearchComposedAndStartedByKeyboardAlone) {
    view->setReduceMotion(true);
    auto press = [&](Qt::Key key) {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &window;
        QTest::keyClick(target, key);
        QApplication::processEvents();
    };
    // Tab until `target` has the keyboard: every control is reachable without the pointer.
    auto tabTo = [&](QWidget* target) {
        for (int i = 0; i < 80 && QApplication::focusWidget() != target; ++i) {
            press(Qt::Key_Tab);
        }
        return QApplication::focusWidget() == target;
    };
    ASSERT_TRUE(tabTo(view->nightsButton()));
    press(Qt::Key_Space);
    CalendarCard* card = view->calendarCard();
    ASSERT_TRUE(card);
    ASSERT_TRUE(tabTo(card->nextButton()));
    press(Qt::Key_Space);
    EXPECT_EQ(card->month(), 7);
    ASSERT_TRUE(tabTo(card->dayCell("2027-07-04")));
    press(Qt::Key_Space);
    ASSERT_TRUE(tabTo(card->dayCell("2027-07-07")));
    press(Qt::Key_Space);
    EXPECT_EQ(view->nightsCaption(), "July 4–7 · 3 nights");
    press(Qt::Key_Escape);  // back to the button that opened it
    EXPECT_FALSE(view->calendarCard());
    EXPECT_EQ(QApplication::focusWidget(), view->nightsButton());

    ASSERT_TRUE(tabTo(view->campgroundField()));
    QTest::keyClicks(view->campgroundField(), "wawona");
    press(Qt::Key_Return);
    EXPECT_EQ(model.chosenCampground(), "Wawona Campground");
    ASSERT_TRUE(tabTo(view->addButton()));
    press(Qt::Key_Space);
    ASSERT_EQ(model.stack().size(), 1u);
    ASSERT_TRUE(tabTo(view->startButton()));
    press(Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return !calls.empty(); }));
    EXPECT_EQ(lastRequest().value("date_ranges"), jsonObject(json(R"([
      {"start": "2027-07-04", "end": "2027-07-07", "min": 3, "campgrounds": ["Wawona Campground"],
       "equipment": "tent", "accessibility": "not_included"}])")));
}

TEST(FlowLayout, WrapsAndCentresRows) {
    const std::vector<QSizeF> three(3, QSizeF(40, 20));
    auto plain = FlowLayout::arrange(three, 100, 8, false);
    EXPECT_EQ(plain.positions, (std::vector<QPointF>{{0, 0}, {48, 0}, {0, 28}}));
    EXPECT_EQ(plain.rowWidths, (std::vector<double>{88, 40}));
    EXPECT_EQ(plain.size, QSizeF(88, 48));
    auto centred = FlowLayout::arrange(three, 100, 8, true);
    EXPECT_EQ(centred.size, QSizeF(100, 48));
    const double inf = std::numeric_limits<double>::infinity();
    auto open = FlowLayout::arrange(three, inf, 8, true);
    EXPECT_EQ(open.rowWidths, (std::vector<double>{136}));
    EXPECT_EQ(open.size, QSizeF(136, 20));
    EXPECT_EQ(FlowLayout::arrange({}, 100, 8, true).size, QSizeF(100, 0));
    EXPECT_EQ(FlowLayout::arrange({}, 100, 8, false).size, QSizeF(0, 0));
    // A wide item stands alone on its row.
    auto wide = FlowLayout::arrange({QSizeF(150, 10), QSizeF(10, 10)}, 100, 8, false);
    EXPECT_EQ(wide.positions, (std::vector<QPointF>{{0, 0}, {0, 18}}));

    // Placed in a widget, the centred rows are offset by half their slack.
    QWidget host;
    auto* layout = new FlowLayout(8, true, &host);
    std::vector<QWidget*> items;
    for (int i = 0; i < 3; ++i) {
        auto* item = new QWidget(&host);
        item->setFixedSize(40, 20);
        layout->addWidget(item);
        items.push_back(item);
    }
    layout->setGeometry(QRect(0, 0, 100, 60));
    EXPECT_EQ(items[0]->pos(), QPoint(6, 0));
    EXPECT_EQ(items[1]->pos(), QPoint(54, 0));
    EXPECT_EQ(items[2]->pos(), QPoint(30, 28));
}

TEST(ComposeLook, ButtonLabelsAreNeverScaled) {
    // A label carries a picture for each pixel density, so neither screen scales it (a scaled
    // label's thin strokes blur into doubles).
    QSize size;
    const QIcon icon =
        composeLabelIcon(ComposeSymbol::plus, 11, "Add", composeFont(13, QFont::Medium),
                         QColor(Qt::black), 6, &size);
    const QList<QSize> sizes = icon.availableSizes();
    EXPECT_TRUE(sizes.contains(size));
    EXPECT_TRUE(sizes.contains(size * 2));
}

TEST(GlassSegmentsTest, SelectionIsTheOwners) {
    GlassSegments segments({{0, "Tent"}, {1, "RV"}, {2, "Group"}}, QColor(Qt::black), false);
    segments.resize(segments.sizeHint());
    segments.show();
    std::vector<int> chosen;
    QObject::connect(&segments, &GlassSegments::chosen, [&](int v) { chosen.push_back(v); });
    segments.setSelection(7);  // no option: nothing is selected
    for (auto* segment : segments.segments()) {
        EXPECT_FALSE(segment->isChecked());
    }
    QTest::mouseClick(segments.segments()[1], Qt::LeftButton);
    QTest::mouseClick(segments.segments()[1], Qt::LeftButton);
    EXPECT_EQ(chosen, (std::vector<int>{1, 1}));
    EXPECT_FALSE(segments.segments()[1]->isChecked());  // until the owner selects it
    segments.setSelection(1);
    EXPECT_TRUE(segments.segments()[1]->isChecked());
    EXPECT_EQ(GlassSegments::selectedTitleColour(true), QColor(0x1F, 0x2E, 0x47));
    EXPECT_EQ(GlassSegments::selectedTitleColour(false), QColor(245, 245, 247));
    // A change of selection eases over 0.18 s as a function of the clock; the first is at once.
    double now = 10;
    GlassSegments timed({{0, "Leave out"}, {1, "Include"}, {2, "Only"}}, QColor(Qt::black), true,
                        nullptr, [&] { return now; });
    timed.setSelection(0);
    EXPECT_EQ(timed.selectedness(0), 1);
    timed.setSelection(2);
    EXPECT_EQ(timed.selectedness(2), 0);
    EXPECT_EQ(timed.selectedness(0), 1);
    now += GlassSegments::SELECTION_SECONDS / 2;
    EXPECT_NEAR(timed.selectedness(2), 0.5, 1e-9);
    EXPECT_NEAR(timed.selectedness(0), 0.5, 1e-9);
    EXPECT_EQ(timed.selectedness(1), 0);
    now += GlassSegments::SELECTION_SECONDS / 2;
    EXPECT_EQ(timed.selectedness(2), 1);
    EXPECT_EQ(timed.selectedness(0), 0);
    timed.setSelection(1);
    timed.setReduceMotion(true);
    EXPECT_EQ(timed.selectedness(1), 1);
    EXPECT_EQ(timed.selectedness(2), 0);
    // The segments share the row equally.
    EXPECT_NEAR(segments.segments()[0]->width(), segments.segments()[2]->width(), 1);
    // The glass capsule fills the control: its corners stay clear, its middle is glass.
    EXPECT_EQ(alphaAt(&segments, QPoint(0, 0)), 0);
    EXPECT_EQ(alphaAt(&segments, QPoint(segments.width() - 1, segments.height() - 1)), 0);
    EXPECT_GT(alphaAt(&segments, QPoint(segments.width() / 2, 1)), 0);
}

}  // namespace
}  // namespace tarnbell
