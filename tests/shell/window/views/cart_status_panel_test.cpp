// The cart popover over the window model on the offscreen platform: the observed hold counting
// down at chosen moments (and once a second while shown), and what each kind of cart snapshot
// shows, with pictures of each under the build folder's snapshots.

#include <QAbstractButton>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include "core/grab/reservation_reconciler.h"
#include "shell/window/views/cart_status_panel.h"
#include "tests/shell/window/fixed_measure.h"
#include "tests/shell_support/browser_fixture.h"
#include "tests/shell_support/popover_snapshot.h"

namespace tarnbell {
namespace {

// Feeds hand-built cart snapshots to a window model and compares what the cart panel then shows. A
// test publishes a snapshot first and builds the panel after it. Time reaches the panel in two
// ways: showMoment passes a moment directly, while a shown panel reads the model's clock, which is
// the fixture's own variable. This constant is the zero point of both, so the holds and moments
// below are written as seconds added to it.
constexpr double OBSERVED = 1'800'000'000;

// Sets no observed hold, no closed window and no reservation outcome; a test adds those itself.
// The dates and names here reappear word for word in the expected texts.
CartAttemptStatus attempt(CartStatusPhase phase, bool canOpen, std::string detail) {
    CartAttemptStatus a;
    a.attemptID = "6F1C0B2A-0000-4000-8000-000000000001";
    a.campground = "Upper Pines";
    a.campgroundID = "232447";
    a.site = "042";
    a.checkin = "June 14, 2030";
    a.checkout = "June 16, 2030";
    a.phase = phase;
    a.canOpenCart = canOpen;
    a.detail = std::move(detail);
    return a;
}

// The stay has the campground and the dates of attempt(), so the two must change together. The
// record number is the one the booked case expects to read on the panel.
ReservationMatch confirmedMatch() {
    auto stay = ReservationStay::make("232447", "70412", "2030-06-14", "2030-06-16");
    auto record =
        ReservationRecord::make("0123456789-1", *stay, ReservationRecordStatus::confirmed);
    return ReservationMatch{*record, ReservationObservationSource::accountReservations, OBSERVED,
                            ReservationRelationToAttempt::unknown};
}

// Every visible text of the panel, top to bottom as laid out (a row's texts before its buttons).
std::vector<std::string> visibleTexts(QWidget& panel) {
    panel.grab();  // lays out every child as drawn
    std::vector<std::pair<int, std::string>> found;
    for (QLabel* label : panel.findChildren<QLabel*>()) {
        // isVisibleTo asks whether the label would show if the panel did. Most panels here are
        // never shown, and isVisible would be false for all their children.
        if (label->isVisibleTo(&panel) && !label->text().isEmpty()) {
            found.emplace_back(label->mapTo(&panel, label->rect().center()).y(),
                               label->text().toStdString());
        }
    }
    // Brackets tell a button's text from a label's. Buttons are collected after the labels, which
    // the sort below relies on.
    for (QAbstractButton* button : panel.findChildren<QAbstractButton*>()) {
        if (button->isVisibleTo(&panel)) {
            found.emplace_back(button->mapTo(&panel, button->rect().center()).y(),
                               "[" + button->text().toStdString() + "]");
        }
    }
    // Only the height is compared, and a stable sort keeps the order of collection for equal
    // heights: "Cart" comes before "[Done]" on the same row.
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> texts;
    for (auto& [y, text] : found) {
        texts.push_back(text);
    }
    return texts;
}

// The whole text of a label must match, not a part of it; a button is found only with its
// brackets.
bool shows(QWidget& panel, const std::string& text) {
    auto texts = visibleTexts(panel);
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

class CartPanel : public ::testing::Test {
  protected:
    double now = OBSERVED;
    // The clock reads the variable above at each call, so assigning to it moves the model's time.
    // That variable is declared first and therefore has its value before the model is built.
    WindowModel model{[this] { return now; }, QTimeZone("America/Los_Angeles"),
                      std::make_shared<testing::FixedMeasure>(1)};
    uint64_t revision = 0;
    void publish(std::optional<CartAttemptStatus> a) {
        // The revision goes up before it is used, so the first snapshot is 1 and no two in a test
        // share a number.
        model.applyCartStatus({++revision, std::move(a)});
    }
};

TEST_F(CartPanel, TheObservedHoldCountsDownAndTurnsToReviewTheMomentItEnds) {
    CartAttemptStatus held = attempt(CartStatusPhase::inCart, true,
                                     "A matching cart was verified. Finish your reservation in "
                                     "Recreation.gov.");
    held.observedAt = OBSERVED;
    held.holdExpiresAt = OBSERVED + 900;
    publish(held);
    CartStatusPanel panel(model);

    // An empty countdown means the line must be hidden; a null picture means that no snapshot is
    // saved.
    struct Moment {
        double at;
        const char* badge;
        std::optional<QString> countdown;
        std::string note;
        const char* picture;
    };
    // The seconds left are cut, not rounded: at 125.3, 900 − 125.3 = 774.7 gives 12m 54s. At 899.5
    // half a second is left, so the hold still stands while it reads 0m 0s. At exactly 900 it has
    // ended.
    const std::vector<Moment> moments = {
        {OBSERVED, "In cart", "Observed hold: about 15m 0s remaining", held.detail, "cart-held-0s"},
        {OBSERVED + 125.3, "In cart", "Observed hold: about 12m 54s remaining", held.detail,
         "cart-held-125s"},
        {OBSERVED + 899.5, "In cart", "Observed hold: about 0m 0s remaining", held.detail, nullptr},
        {OBSERVED + 900, "Cart needs review", std::nullopt, CartStatusPanel::LAPSED_NOTE,
         "cart-held-lapsed"},
        // A clock before the observation cannot vouch for the hold either.
        {OBSERVED - 1, "Cart needs review", std::nullopt, CartStatusPanel::LAPSED_NOTE, nullptr},
    };
    for (const Moment& m : moments) {
        panel.showMoment(m.at);
        EXPECT_EQ(panel.badge(), m.badge) << m.at - OBSERVED;
        EXPECT_EQ(panel.countdown(), m.countdown) << m.at - OBSERVED;
        EXPECT_EQ(panel.closingNote().toStdString(), m.note);
        // The countdown label has to exist even after the hold has lapsed, hidden rather than
        // removed, because the result of findChild is used directly.
        EXPECT_EQ(panel.countdown().has_value(),
                  panel.findChild<QLabel*>("cart-observed-countdown")->isVisibleTo(&panel));
        if (m.picture) {
            testing::snapshotPopover(panel, m.picture, QColor(60, 70, 90));
        }
    }

    // Shown, the panel looks at the clock once a second by itself.
    now = OBSERVED + 10;
    // The last moment above left the panel lapsed. Showing it must read the clock at once, before
    // any event is pumped: 900 − 10 = 890 s, or 14m 50s.
    panel.show();
    EXPECT_EQ(panel.countdown(), "Observed hold: about 14m 50s remaining");
    now = OBSERVED + 11.2;
    // Nothing but the panel's own timer can bring this text: 900 − 11.2 = 888.8 s, cut to 14m 48s.
    // The wait of 2500 ms leaves room for two ticks.
    ASSERT_TRUE(testing::pumpUntil(
        [&] { return panel.countdown() == "Observed hold: about 14m 48s remaining"; }, 2500));
    now = OBSERVED + 905;
    ASSERT_TRUE(testing::pumpUntil([&] { return panel.badge() == "Cart needs review"; }));
    EXPECT_FALSE(panel.countdown());
}

TEST_F(CartPanel, EachKindOfSnapshotShowsItsBadgeNotesButtonAndFooter) {
    const std::string footer = "Booking confirmation \u00B7 Coming soon";
    const std::string elsewhere = "Finish on another device \u00B7 Coming soon";
    const std::string noWindow =
        "There is no existing booking window for this result. This does not tell us whether you "
        "completed a reservation.";

    CartAttemptStatus trying = attempt(CartStatusPhase::trying, false,
                                       "Trying to add this campsite. A cart has not been "
                                       "verified.");
    CartAttemptStatus gone = attempt(CartStatusPhase::needsReview, false,
                                     "The booking browser was closed. This does not confirm "
                                     "whether a reservation was completed.");
    // This flag alone brings the text about the missing booking window. The next attempt has the
    // same phase and a disabled button too, but not the flag, and must not show that text.
    gone.windowGone = true;
    // An attempt that ended while its window stays open: the sheet gives the reason and never
    // claims the window is gone.
    CartAttemptStatus missed = attempt(CartStatusPhase::needsReview, false,
                                       "Missed \u00B7 Upper Pines \u00B7 site 042 \u00B7 someone "
                                       "else reserved it 1.2s in.");
    CartAttemptStatus yours = attempt(CartStatusPhase::customerControl, true,
                                      "The booking browser is yours. Finish your reservation "
                                      "there.");
    yours.site.clear();
    yours.bookingDetectionAvailable = true;
    // The detail "x" is in no expected list: with a reservation outcome the panel shows its own
    // text instead of the attempt's detail.
    CartAttemptStatus booked = attempt(CartStatusPhase::customerControl, true, "x");
    booked.reservationOutcome = ReservationOutcomeSnapshot{booked.attemptID, confirmedMatch(),
                                                           confirmedMatch(), std::nullopt};
    // The phase still says in cart, yet the badge must ask for review: the doubt about an earlier
    // confirmed reservation outweighs the phase.
    CartAttemptStatus doubted = attempt(CartStatusPhase::inCart, true, "x");
    doubted.reservationOutcome =
        ReservationOutcomeSnapshot{doubted.attemptID, std::nullopt, confirmedMatch(),
                                   ReservationUncertainty::reservationNoLongerConfirmed};

    // The texts are the complete list in order, so an extra line on the panel fails a case as
    // surely as a missing one. Without a snapshot there is no button, and buttonEnabled is not
    // looked at.
    struct Case {
        const char* picture;
        std::optional<CartAttemptStatus> snapshot;
        std::vector<std::string> texts;
        bool buttonEnabled;
    };
    const std::vector<Case> cases = {
        {"cart-none",
         std::nullopt,
         {"Cart", "[Done]", "No cart to review",
          "When TarnbellUSA tries to hold a match, its details will stay here while you finish on "
          "Recreation.gov.",
          footer, "TarnbellUSA does not yet verify completed reservations.", elsewhere},
         false},
        {"cart-trying",
         trying,
         {"Cart", "[Done]", "Adding to cart", "Upper Pines \u00B7 Site 042",
          "Check in June 14, 2030\nCheck out June 16, 2030", trying.detail, "[Open cart]",
          "The booking browser will be available when this attempt is ready for review.", footer,
          "TarnbellUSA does not yet verify completed reservations.", elsewhere},
         false},
        {"cart-window-gone",
         gone,
         {"Cart", "[Done]", "Cart needs review", "Upper Pines \u00B7 Site 042",
          "Check in June 14, 2030\nCheck out June 16, 2030", gone.detail, "[Open cart]", noWindow,
          footer, "TarnbellUSA does not yet verify completed reservations.", elsewhere},
         false},
        {"cart-ended",
         missed,
         {"Cart", "[Done]", "Cart needs review", "Upper Pines \u00B7 Site 042",
          "Check in June 14, 2030\nCheck out June 16, 2030", missed.detail, "[Open cart]", footer,
          "TarnbellUSA does not yet verify completed reservations.", elsewhere},
         false},
        // No observed hold: the user's cart stays theirs, without a countdown; an empty site
        // leaves the campground alone; detection available leaves one footer line.
        {"cart-yours",
         yours,
         {"Cart", "[Done]", "Ready for your review", "Upper Pines",
          "Check in June 14, 2030\nCheck out June 16, 2030", yours.detail, "[Open cart]",
          elsewhere},
         true},
        {"cart-booked",
         booked,
         {"Reservation", "[Done]", "Booked", "Upper Pines \u00B7 Site 042",
          "Check in June 14, 2030\nCheck out June 16, 2030", "Reservation 0123456789-1",
          "A matching reservation for this campsite and these dates was confirmed on "
          "Recreation.gov.",
          "[Open booking browser]"},
         true},
        {"cart-doubted",
         doubted,
         {"Cart", "[Done]", "Cart needs review", "Upper Pines \u00B7 Site 042",
          "Check in June 14, 2030\nCheck out June 16, 2030",
          "The previously confirmed reservation needs review. Its latest details no longer "
          "establish this stay.",
          "[Open cart]", footer, "TarnbellUSA does not yet verify completed reservations.",
          elsewhere},
         true},
    };
    for (const Case& c : cases) {
        publish(c.snapshot);
        CartStatusPanel panel(model);
        panel.showMoment(OBSERVED);
        EXPECT_EQ(visibleTexts(panel), c.texts) << c.picture;
        // No case sets an observed hold, so even the one in the cart phase has no countdown.
        EXPECT_FALSE(panel.countdown()) << c.picture;
        if (c.snapshot) {
            ASSERT_TRUE(panel.openButton());
            EXPECT_EQ(panel.openButton()->isEnabled(), c.buttonEnabled) << c.picture;
            // The object name stays the same when the button reads "Open booking browser".
            EXPECT_EQ(panel.openButton()->objectName(), "open-existing-cart");
        } else {
            EXPECT_FALSE(panel.openButton());
        }
        testing::snapshotPopover(panel, c.picture);
        // The same on the dark sheet of the watching window.
        CartStatusPanel dark(model, nullptr, true);
        // The dark panel is a second one on the same model; only its colours may differ, not its
        // texts.
        dark.showMoment(OBSERVED);
        EXPECT_EQ(visibleTexts(dark), c.texts) << c.picture;
        testing::snapshotPopover(dark, std::string(c.picture) + "-dark", QColor(20, 24, 40));
    }
}

TEST_F(CartPanel, TheOpenButtonHandsTheCartOverOrShowsWhyItCannot) {
    std::vector<std::string> asked;
    bool answer = false;
    // The action holds both variables by reference, so changing the answer later changes what the
    // next click gets.
    model.setOpenCartAction([&](const std::string& id) {
        asked.push_back(id);
        return answer;
    });
    CartAttemptStatus held = attempt(CartStatusPhase::inCart, true, "held");
    held.observedAt = OBSERVED;
    held.holdExpiresAt = OBSERVED + 900;
    publish(held);
    CartStatusPanel panel(model);
    panel.show();

    QTest::mouseClick(panel.openButton(), Qt::LeftButton);
    ASSERT_EQ(asked, std::vector<std::string>{held.attemptID});
    // The failure rebuilds the panel with the model's text below the button, which stays usable.
    EXPECT_TRUE(shows(panel, WindowModel::CART_UNAVAILABLE));
    EXPECT_EQ(panel.findChild<QLabel*>("cart-open-error")->text(), WindowModel::CART_UNAVAILABLE);
    // The button is asked for again after each click, since a rebuild may have replaced the one
    // that was clicked.
    ASSERT_TRUE(panel.openButton()->isEnabled());
    testing::snapshotPopover(panel, "cart-open-failed");

    answer = true;
    QTest::mouseClick(panel.openButton(), Qt::LeftButton);
    // The same button works a second time, and success takes the earlier error away.
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_FALSE(shows(panel, WindowModel::CART_UNAVAILABLE));

    // Done asks the host to close the popover.
    bool dismissed = false;
    QObject::connect(&panel, &PopoverSurface::dismissRequested, [&] { dismissed = true; });
    // Done is found by its text. If no button had it, the flag would stay false and the check
    // below would fail.
    for (QAbstractButton* button : panel.findChildren<QAbstractButton*>()) {
        if (button->text() == "Done") {
            QTest::mouseClick(button, Qt::LeftButton);
        }
    }
    EXPECT_TRUE(dismissed);
}

// Seconds are cut, so 59.99 stays 0m 59s instead of becoming a minute, and a negative rest reads
// as zero.
TEST(CartPanelText, TheObservedHoldIsWholeMinutesAndSecondsWithinADay) {
    EXPECT_EQ(CartStatusPanel::observedHoldText(125.7), "Observed hold: about 2m 5s remaining");
    EXPECT_EQ(CartStatusPanel::observedHoldText(59.99), "Observed hold: about 0m 59s remaining");
    EXPECT_EQ(CartStatusPanel::observedHoldText(-3), "Observed hold: about 0m 0s remaining");
    // A day is the ceiling: 200000 s is held to 86400 s, which is 1440 minutes; hours are not
    // split off.
    EXPECT_EQ(CartStatusPanel::observedHoldText(200000), "Observed hold: about 1440m 0s remaining");
}

}  // namespace
}  // namespace tarnbell
