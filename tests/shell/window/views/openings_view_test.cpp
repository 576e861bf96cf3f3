// The openings list and the nearby drawer inside the main window: Book through the window
// model's action, the card's "In the cart flow" while its booking runs, a refusal's banner, the
// other-dates sheet with its grouped cards, and the accessible names of cards and buttons.

#include <QAccessible>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>

#include "shell/common/elided_text.h"
#include "shell/compose/views/compose_view.h"
#include "shell/window/views/nearby_drawer.h"
#include "shell/window/views/openings_view.h"
#include "shell/window/views/plain_button.h"
#include "shell/window/views/watch_view.h"
#include "shell/window/views/window_header.h"
#include "tests/shell/window/views/window_fixture.h"
#include "tests/support/hang_limit.h"

namespace tarnbell::testing {
namespace {

// Starts a watch with two cards, so each test that uses it begins in the openings phase. A press
// on a Book button goes through the model to the action set here, which records the request and
// answers with acceptance or with the refusal text. The model then locks the card or reports the
// error, and the list, the drawers and the banner show it. Tests settle the window after a change,
// then read the widgets. The last test needs no window and checks the date texts alone.
class Openings : public WindowFixture {
  protected:
    Openings() {
        // The action reads the refusal at each press, so a test can change the answer halfway. The
        // request is recorded before the answer is chosen, so refused presses are counted too.
        model.setBookAction([this](const BookRequest& request) {
            payloads.push_back(request);
            return refusal ? WindowModel::BookingSubmission::rejected(*refusal)
                           : WindowModel::BookingSubmission::accepted();
        });
        model.setRunning(true);
        model.updateCards({first, second});
        settle();
    }

    OpeningsView& list() { return *view->openingsView(); }

    Card first = openingCard("Upper Pines", "012", "2026-07-03", "2026-07-04", 2, true);
    Card second = openingCard("North Pines", "044", "2026-07-10", "2026-07-10", 1);
    std::vector<BookRequest> payloads;
    // While this is empty, bookings are accepted; a text makes the action reject them with that
    // text.
    std::optional<std::string> refusal;
};

TEST_F(Openings, BookSendsTheCardAndShowsInTheCartFlowOnThatCardOnly) {
    ASSERT_EQ(view->phase(), WindowPhase::openings);
    ASSERT_TRUE(list().isVisible());
    EXPECT_EQ(list().countLabel()->text(), "2 open now");
    ASSERT_EQ(list().rows().size(), 2u);
    EXPECT_EQ(list().rows()[0]->accessibleName(),
              "Upper Pines \u00B7 Site 012, Jul 3 \u2192 Jul 5 \u00B7 2 nights");
    // This card's night is July 10, yet the text says Jul 3 to Jul 5: the row prints the card's
    // own wording of the stay and does not work it out from the dates.
    EXPECT_EQ(list().rows()[1]->accessibleName(),
              "North Pines \u00B7 Site 044, Jul 3 \u2192 Jul 5 \u00B7 1 night")
        << "one night is singular";
    BookButton* book = list().rows()[0]->bookButton();
    EXPECT_EQ(book->text(), "Book");
    EXPECT_EQ(book->accessibleName(), "Book Upper Pines site 012, Jul 3 \u2192 Jul 5");
    // Asks Qt for what a screen reader would receive. Qt keeps ownership of the returned
    // interface, so it is not deleted here.
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(book);
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->role(), QAccessible::Button) << "a button to assistive technology";
    EXPECT_EQ(element->text(QAccessible::Name), book->accessibleName());

    QTest::mouseClick(book, Qt::LeftButton);
    settle();
    ASSERT_EQ(payloads.size(), 1u);
    EXPECT_EQ(payloads[0], BookRequest::of(first));
    EXPECT_EQ(payloads[0].label, "Upper Pines \u00B7 site 012 \u00B7 Jul 3 \u2192 Jul 5");

    // Asked for again after settling, so that the check concerns the button now in the row.
    BookButton* locked = list().rows()[0]->bookButton();
    EXPECT_EQ(locked->text(), "In the cart flow");
    EXPECT_FALSE(locked->isEnabled());
    EXPECT_EQ(list().rows()[1]->bookButton()->text(), "Book") << "the other card stays bookable";
    // Qt passes no clicks to a disabled widget, so the count of requests must stay at one.
    QTest::mouseClick(locked, Qt::LeftButton);
    EXPECT_EQ(payloads.size(), 1u) << "a card in the cart flow ignores clicks";

    // A refusal shows its banner and gives the card back; Dismiss hides it.
    refusal = "That site was taken before it reached your cart.";
    // The first card is still locked at this point, so the refusal concerns the second card alone.
    QTest::mouseClick(list().rows()[1]->bookButton(), Qt::LeftButton);
    settle();
    // The refused request did reach the action, which makes two.
    EXPECT_EQ(payloads.size(), 2u);
    EXPECT_EQ(list().rows()[1]->bookButton()->text(), "Book");
    ASSERT_TRUE(view->actionErrorBanner()->isVisible());
    EXPECT_EQ(view->actionErrorBanner()->text(), QString::fromStdString(*refusal));
    for (PlainButton* b : view->actionErrorBanner()->findChildren<PlainButton*>()) {
        if (b->text() == "Dismiss")
            QTest::mouseClick(b, Qt::LeftButton);
    }
    EXPECT_FALSE(view->actionErrorBanner()->isVisible());

    // The hub's answer releases the lock.
    model.setBookingState(first.keys, false, std::nullopt);
    settle();
    EXPECT_EQ(list().rows()[0]->bookButton()->text(), "Book");
}

TEST_F(Openings, TheNearbyDrawerListsOtherDatesAndBooksThroughTheSameLock) {
    EXPECT_FALSE(list().otherDatesButton()->isVisible()) << "no other dates yet";
    // The order of these rows matters later: North Pines comes first, so its opening leads the
    // drawer although it is handed over second. The row marked true is the one whose chip ends in
    // "Booked".
    model.setWatchRows(
        {WatchRow("2026-07-03", "2026-07-06", 2, "North Pines", false, std::nullopt),
         WatchRow("2026-07-10", "2026-07-12", 1, "Upper Pines", true, std::nullopt)});
    const Card later = openingCard("Upper Pines Campground", "077", "2026-07-17", "2026-07-18", 2);
    const Card other = openingCard("North Pines", "B21", "2026-07-20", "2026-07-20", 1);
    model.updateNearby({later, other}, "2026-07-03..2026-07-28");
    settle();
    ASSERT_TRUE(list().otherDatesButton()->isVisible());
    ASSERT_EQ(list().chips().size(), 2u);
    EXPECT_EQ(list().chips()[1]->accessibleName(),
              "July 10\u201312 \u00B7 Upper Pines \u00B7 Booked");

    QTest::mouseClick(list().otherDatesButton(), Qt::LeftButton);
    ASSERT_TRUE(list().nearbyShown());
    NearbyDrawer* drawer = list().nearbyDrawer();
    // The sheet is a window of its own, so it has to be on screen before its size and its cut
    // texts mean anything.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(drawer, testing::HANG_MS));
    EXPECT_EQ(drawer->size(), QSize(460, 420));
    std::vector<QString> texts;
    for (QLabel* label : drawer->findChildren<QLabel*>())
        if (label->isVisibleTo(drawer))
            texts.push_back(label->text());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Other Dates in July"), texts.end());
    // The capitals are in the label's text itself and not an effect of its font, so the search has
    // to use them.
    EXPECT_NE(std::find(texts.begin(), texts.end(), "NORTH PINES"), texts.end())
        << "two campgrounds, two headings";
    EXPECT_NE(std::find(texts.begin(), texts.end(), "UPPER PINES"), texts.end());
    // The line on what the sheet lists is longer than the sheet is wide: it ends in "…".
    ElidedLabel* subtitle = drawer->subtitle();
    ASSERT_NE(subtitle, nullptr);
    // The label keeps the full sentence as its text, and only the shown text is shortened.
    EXPECT_EQ(subtitle->text(), "At the campgrounds you're watching, on dates you didn't ask for.");
    EXPECT_TRUE(subtitle->shownText().endsWith(QChar(0x2026)))
        << subtitle->shownText().toStdString();
    // Measured with the label's own font against the room inside its margins: ending in "…" is not
    // enough, the shortened text must also fit.
    EXPECT_LE(subtitle->fontMetrics().horizontalAdvance(subtitle->shownText()),
              subtitle->contentsRect().width());
    const QRect done(drawer->doneButton()->geometry());
    EXPECT_LE(subtitle->mapTo(drawer, QPoint(subtitle->width(), 0)).x(), done.left())
        << "clear of Done";

    std::vector<NearbyCardButton*> buttons = drawer->cards()->buttons();
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(buttons[0]->card().site, "B21") << "in the order of the watched searches";
    EXPECT_EQ(buttons[1]->accessibleName(),
              "Add Upper Pines Campground site 077, Jul 3 \u2192 Jul 5, to your cart");
    // The second button is the Upper Pines card, because the drawer has reordered the two.
    QTest::mouseClick(buttons[1], Qt::LeftButton);
    settle();
    ASSERT_EQ(payloads.size(), 1u);
    EXPECT_EQ(payloads[0], BookRequest::of(later));
    buttons = drawer->cards()->buttons();
    EXPECT_TRUE(buttons[1]->locked());
    EXPECT_FALSE(buttons[1]->isEnabled());
    EXPECT_TRUE(buttons[1]->accessibleName().startsWith("Add ")) << "the same name while locked";

    QTest::mouseClick(drawer->doneButton(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(list().nearbyShown());

    // The sky's drawer lists the same openings.
    auto* panel = dynamic_cast<NearbyDrawerPanel*>(view->watchView()->drawerPanel());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->cards()->buttons().size(), 2u);
    EXPECT_EQ(panel->closeButton()->accessibleName(), "Close");

    model.updateNearby({}, "");
    settle();
    EXPECT_FALSE(list().otherDatesButton()->isVisible());
}

TEST_F(Openings, TheListRunsDownToTheWindowsFoot) {
    std::vector<Card> cards;
    for (int i = 0; i < 8; ++i)
        cards.push_back(
            openingCard("Upper Pines", std::to_string(200 + i), "2026-07-03", "2026-07-04", 2));
    model.updateCards(cards);
    settle();
    auto* scroll = list().findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    // Brought into the window's coordinates, because the rows and the window's height are compared
    // with it below.
    const QRect viewport(scroll->viewport()->mapTo(view.get(), QPoint()),
                         scroll->viewport()->size());
    // No landscape stands behind the list, so no empty band is kept for it below the cards.
    EXPECT_GE(viewport.bottom(), view->height() - MainWindowView::OPENINGS_BOTTOM_MARGIN - 2);
    int whole = 0;
    // Each row that lies entirely inside the viewport adds one; a row cut by the edge adds
    // nothing.
    for (OpeningCardRow* row : list().rows())
        whole += viewport.contains(QRect(row->mapTo(view.get(), QPoint()), row->size()));
    EXPECT_GE(whole, 4) << "four whole cards in sight at the window's smallest size";

    // Back on the compose plate the band is kept again for the landscape.
    model.setRunning(false);
    settle();
    ASSERT_TRUE(view->composeView()->isVisible());
    EXPECT_LE(view->composeView()->geometry().bottom(),
              view->height() - MainWindowView::BOTTOM_BAND);
}

TEST_F(Openings, SixSearchesWrapIntoRowsThatAllShow) {
    std::vector<WatchRow> searches;
    for (const char* place :
         {"Upper Pines", "North Pines", "Lower Pines", "Wawona", "Hodgdon Meadow", "Crane Flat"})
        searches.emplace_back("2026-07-03", "2026-07-06", 2, place, false, std::nullopt);
    model.setWatchRows(searches);
    settle();
    ASSERT_EQ(list().chips().size(), 6u);
    // Chips kept in a single row would add up to a minimum width, and the layout would then force
    // the window wider than its own minimum. The next check asks the same of the window's layout
    // as a whole.
    EXPECT_LE(list().minimumSizeHint().width(), MainWindowView::MIN_WIDTH)
        << "the list asks for a width the window has";
    EXPECT_LE(view->layout()->totalMinimumSize().width(), MainWindowView::MIN_WIDTH);
    // A chip's geometry is relative to its parent, so the parent's rectangle is the one to test it
    // against.
    QWidget* box = list().chips()[0]->parentWidget();
    int lowest = 0;
    for (QWidget* chip : list().chips()) {
        EXPECT_TRUE(chip->isVisible());
        EXPECT_TRUE(box->rect().contains(chip->geometry()))
            << chip->accessibleName().toStdString() << " is cut off";
        // The box could itself reach past the window's edge, so each chip is also checked in
        // window coordinates.
        EXPECT_TRUE(view->rect().contains(QRect(chip->mapTo(view.get(), QPoint()), chip->size())))
            << chip->accessibleName().toStdString() << " is outside the window";
        // Keeps the greatest top edge. If all six chips stood in one row at the top of the box,
        // this would stay 0.
        lowest = std::max(lowest, chip->geometry().top());
    }
    EXPECT_GT(lowest, 0) << "more than one row";
}

TEST_F(Openings, TheListKeepsItsPlaceThroughBookingsAndCardUpdates) {
    std::vector<Card> cards;
    for (int i = 0; i < 14; ++i)
        cards.push_back(
            openingCard("Upper Pines", std::to_string(100 + i), "2026-07-03", "2026-07-04", 2));
    model.updateCards(cards);
    settle();
    auto* scroll = list().findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    QScrollBar* bar = scroll->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 200) << "more cards than fit";
    // Halfway down there is room to scroll both ways, so a jump in either direction would show.
    bar->setValue(bar->maximum() / 2);
    settle();
    // The card the user points at: the first one wholly in view.
    QPointer<OpeningCardRow> pointed;
    size_t index = 0;
    for (size_t i = 0; i < list().rows().size(); ++i) {
        // A top edge at or below 0 in the viewport means the row does not begin above it, so the
        // first match is the topmost row with its head in view.
        if (list().rows()[i]->mapTo(scroll->viewport(), QPoint()).y() >= 0) {
            pointed = list().rows()[i];
            index = i;
            break;
        }
    }
    ASSERT_TRUE(pointed);
    const int value = bar->value();
    // The scroll value and the place on screen are kept separately: booking must leave both alone,
    // while a card added above has to change the first to preserve the second.
    const QPoint place = pointed->mapTo(view.get(), QPoint());

    QTest::mouseClick(pointed->bookButton(), Qt::LeftButton);
    settle();
    ASSERT_EQ(payloads.size(), 1u);
    ASSERT_TRUE(pointed) << "a Book press keeps the card";
    EXPECT_EQ(list().rows()[index], pointed.data());
    EXPECT_EQ(pointed->bookButton()->text(), "In the cart flow");
    EXPECT_EQ(bar->value(), value) << "a Book press keeps the scroll position";

    // Released with the keys of the card at the same index, which works because the rows are in
    // the order of the cards.
    model.setBookingState(cards[index].keys, false, std::nullopt);
    settle();
    ASSERT_TRUE(pointed);
    EXPECT_EQ(pointed->bookButton()->text(), "Book");
    EXPECT_EQ(bar->value(), value);

    // An update adds a card at the top and changes one far below: the card under the pointer
    // stays where it was on screen.
    cards.insert(cards.begin(),
                 openingCard("Upper Pines", "099", "2026-07-03", "2026-07-04", 2, true));
    // The last card is changed because it lies below the pointed row, where redrawing it cannot
    // push that row. Only the card added at the top can do so.
    cards.back().isNew = true;
    // With one card more above, the row once at index 5, say, is now at 6. To hold it still on
    // screen, the scroll value must grow by the space the new row takes.
    model.updateCards(cards);
    settle();
    ASSERT_TRUE(pointed) << "an unchanged card keeps its row";
    EXPECT_EQ(list().rows()[index + 1], pointed.data());
    EXPECT_EQ(pointed->mapTo(view.get(), QPoint()), place);
    EXPECT_GT(bar->value(), value);
    EXPECT_TRUE(list().rows().back()->card().isNew) << "a changed card is redrawn";
}

TEST_F(Openings, TheHubsBookingLocksChangeButtonsInPlace) {
    const Card later = openingCard("Upper Pines", "077", "2026-07-17", "2026-07-18", 2);
    model.updateNearby({later}, "2026-07-03..2026-07-28");
    settle();
    QTest::mouseClick(list().otherDatesButton(), Qt::LeftButton);
    ASSERT_TRUE(list().nearbyShown());
    NearbyCards* nearby = list().nearbyDrawer()->cards();
    // Copies of the lists of pointers, taken before any lock, to be compared with the lists
    // afterwards.
    const std::vector<OpeningCardRow*> rows = list().rows();
    const std::vector<NearbyCardButton*> buttons = nearby->buttons();
    ASSERT_EQ(rows.size(), 2u);
    ASSERT_EQ(buttons.size(), 1u);
    // Equal addresses alone prove little, since a new widget could be given the address of a
    // deleted one. These pointers turn null on deletion and close that gap.
    std::vector<QPointer<QWidget>> watched(rows.begin(), rows.end());
    watched.emplace_back(buttons[0]);

    // Locks the hub reports (another window's booking), then their release.
    for (const bool active : {true, false}) {
        model.setBookingState(second.keys, active, std::nullopt);
        model.setBookingState(later.keys, active, std::nullopt);
        settle();
        // Checked before the plain pointers are used again below, because they would dangle if a
        // row had been deleted.
        for (const QPointer<QWidget>& widget : watched)
            ASSERT_TRUE(widget) << "a lock never rebuilds a list";
        EXPECT_EQ(list().rows(), rows);
        EXPECT_EQ(nearby->buttons(), buttons);
        // Counts the row widgets that exist under the list, so an old row left behind beside the
        // listed ones would be found.
        EXPECT_EQ(list().findChildren<OpeningCardRow*>().size(), 2u);
        EXPECT_EQ(rows[1]->bookButton()->text(), active ? "In the cart flow" : "Book");
        EXPECT_EQ(rows[1]->bookButton()->isEnabled(), !active);
        EXPECT_EQ(rows[0]->bookButton()->text(), "Book") << "the other card is untouched";
        EXPECT_EQ(buttons[0]->locked(), active);
        EXPECT_EQ(buttons[0]->isEnabled(), !active);
    }
}

TEST_F(Openings, ACardUpdateShowsTheNewCards) {
    // The first card is locked before the update, so the test can see whether the lock outlives
    // it.
    model.setBookingState(first.keys, true, std::nullopt);
    settle();
    // Copied from the second card and altered in wording, nights and mark only, so it keeps its
    // keys and counts as the same opening with new contents.
    Card changed = second;
    changed.when = "Jul 10 → Jul 12";
    changed.nights = 2;
    changed.isNew = true;
    const Card added = openingCard("Lower Pines", "301", "2026-07-04", "2026-07-05", 2);
    model.updateCards({first, changed, added});
    settle();
    EXPECT_EQ(list().countLabel()->text(), "3 open now");
    ASSERT_EQ(list().rows().size(), 3u);
    EXPECT_EQ(list().rows()[1]->card(), changed);
    EXPECT_EQ(list().rows()[1]->accessibleName(),
              "North Pines \u00B7 Site 044, Jul 10 \u2192 Jul 12 \u00B7 2 nights");
    EXPECT_EQ(list().rows()[1]->bookButton()->accessibleName(),
              "Book North Pines site 044, Jul 10 \u2192 Jul 12");
    EXPECT_EQ(list().rows()[2]->card(), added);
    EXPECT_TRUE(list().rows()[2]->isVisible());
    EXPECT_EQ(list().rows()[0]->bookButton()->text(), "In the cart flow")
        << "a running booking stays shown through an update";
    // The picture is written only when the variable names a folder; an ordinary run leaves no
    // file.
    if (qEnvironmentVariableIsSet("TARNBELL_SNAPSHOTS"))
        view->grab().save(qEnvironmentVariable("TARNBELL_SNAPSHOTS") + "/openings-updated.png");

    // This drops the first card while its booking is still marked as running. Its lock must go
    // too, or the key would stay locked with no card to show for it.
    model.updateCards({added});
    settle();
    ASSERT_EQ(list().rows().size(), 1u);
    EXPECT_EQ(list().rows()[0]->card(), added);
    EXPECT_EQ(list().countLabel()->text(), "1 open now");
    EXPECT_TRUE(model.lockedBookKeys().empty()) << "a card gone takes its lock along";
}

// The two dates are the first and the last night, so the stay ends a day after the second one.
// Nights of Friday July 3 and Saturday July 4 mean leaving on Sunday the 5th, which gives
// "Fri–Sun" and "July 3–5".
TEST(NearbyDates, WeekdaysAndTheStayCaption) {
    EXPECT_EQ(weekdayRangeText("2026-07-03", "2026-07-04"), "Fri\u2013Sun");
    EXPECT_EQ(nearbyDateCaption("Jul 3 → Jul 5", "2026-07-03", "2026-07-04"),
              "Fri\u2013Sun \u00B7 July 3\u20135");
    // The day lacks its leading zero, so the date is not accepted and the caption falls back to
    // the card's own wording. A second date that is no date at all, as in the next check, ends the
    // same way.
    EXPECT_EQ(nearbyDateCaption("Jul 3 → Jul 5", "2026-07-3", "2026-07-04"), "Jul 3 → Jul 5");
    EXPECT_EQ(nearbyDateCaption("Jul 3 → Jul 5", "2026-07-03", "soon"), "Jul 3 → Jul 5");
}

}  // namespace
}  // namespace tarnbell::testing
