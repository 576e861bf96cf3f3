// The hub's booking side with a real booking window in QtWebEngine against the imitation booking
// site: a grab through the real booking page, the hand-over when the user clicks, the "book"
// command with and without dates, and the cart status it publishes.

#include <gtest/gtest.h>

#include <QUrl>

#include <atomic>
#include <thread>
#include <tuple>

#include "core/base/main_queue.h"
#include "core/model/card.h"
#include "core/model/seen_state.h"
#include "shell/bridge/booking_ownership.h"
#include "shell/bridge/bridge_hub.h"
#include "shell/bridge/qt_main_queue.h"
#include "shell/bridge/reservation_evidence.h"
#include "shell/browser/booking_page.h"
#include "shell/browser/web_window.h"
#include "tests/shell_support/browser_fixture.h"
#include "tests/support/manual_clock.h"
#include "tests/support/scoped_main_queue.h"

namespace tarnbell {
namespace {

using testing::BrowserFixture;
using testing::pumpFor;
using testing::pumpUntil;

// The hub and its booking side over the fixture's window, with every snapshot the observer got.
struct Desk {
    explicit Desk(BrowserFixture& f) : queue(std::make_shared<QtMainQueue>()) {
        hub = BridgeAPI::make();
        side = BookingOwnership::make(hub);
        hub->attachBookingSide(side);
        side->adopt(f.window.get());
        // Deliveries already posted may outlive this desk: they hold what they write to.
        side->setCartStatusObserver([seen = seen](const CartStatusSnapshot& snapshot) {
            seen->emplace_back(snapshot, isMainThread());
        });
    }
    ~Desk() {
        side->adopt(nullptr);
        hub->attachBookingSide(nullptr);
    }

    std::optional<CartStatusPhase> phase() {
        auto snapshot = side->cartStatusSnapshot();
        return snapshot.attempt ? std::optional(snapshot.attempt->phase) : std::nullopt;
    }

    testing::ScopedMainQueue queue;
    std::shared_ptr<BridgeAPI> hub;
    std::shared_ptr<BookingOwnership> side;
    // Every snapshot the observer got, and whether it came on the main thread.
    std::shared_ptr<std::vector<std::pair<CartStatusSnapshot, bool>>> seen =
        std::make_shared<std::vector<std::pair<CartStatusSnapshot, bool>>>();
};

// An adapter that would read every page, counting the pages it was given.
struct CountingAdapter : ReservationPageAdapter {
    ReservationAdapterValidation validation() const override {
        return ReservationAdapterValidation::reviewedProviderEvidence("1", "test");
    }
    std::optional<ReservationObservation> recognize(const ReservationPageSnapshot&,
                                                    const ReservationObservationBinding&,
                                                    double) override {
        ++reads;
        return std::nullopt;
    }
    int reads = 0;
};

BookArguments bookingFor(BrowserFixture& f, bool withDates) {
    BookArguments a;
    a.url = f.site.campsiteURL("70412");
    if (withDates) {
        a.checkin = "June 14, 2030";
        a.checkout = "June 16, 2030";
    }
    a.keys = {"232447|70412|2030-06-14", "232447|70412|2030-06-15"};
    a.label = "Lower Pines \u00B7 site 042";
    a.campground = "Lower Pines";
    a.site = "042";
    a.campgroundID = "232447";
    return a;
}

TEST(BookingOwnership, AGrabThroughTheRealPageHoldsTheCartUntilTheUserTakesTheWindowOver) {
    BrowserFixture f;
    f.folder.run([&] {
        ASSERT_TRUE(f.open("/"));
        Desk desk(f);
        // Without a known account there is no evidence to observe: an installed page observer
        // is never bound, however the cart goes.
        auto adapter = std::make_shared<CountingAdapter>();
        auto observer = std::make_unique<ReservationObserver>(
            adapter, ReservationObservationPolicy{1, 0.1, 10, 60});
        desk.side->setReservationObserver(observer.get());

        const QVariantMap reply = desk.side->handleBook(bookingFor(f, true));
        EXPECT_EQ(reply.value("ok"), QVariant(true));
        const AttemptToken grabToken = desk.side->currentToken();
        ASSERT_TRUE(grabToken);
        // Another booking while this one runs is refused as busy.
        BookArguments other = bookingFor(f, true);
        other.url = f.site.campsiteURL("70413");
        EXPECT_EQ(desk.side->handleBook(other).value("busy"), QVariant(true));

        ASSERT_TRUE(pumpUntil([&] { return desk.phase() == CartStatusPhase::inCart; }))
            << "the grab never verified a hold";
        EXPECT_TRUE(desk.side->holdPlaced());
        ASSERT_EQ(f.site.cart().size(), 1u);
        const CartStatusSnapshot held = desk.side->cartStatusSnapshot();
        EXPECT_TRUE(held.attempt->canOpenCart);
        ASSERT_TRUE(held.attempt->observedAt && held.attempt->holdExpiresAt);
        EXPECT_NEAR(*held.attempt->holdExpiresAt - *held.attempt->observedAt, 900, 30);
        EXPECT_FALSE(held.attempt->bookingDetectionAvailable);

        // Asking again for the very booking whose cart is held only brings its window forward.
        EXPECT_EQ(desk.side->handleBook(bookingFor(f, true)).value("ok"), QVariant(true));

        // The user clicks into the page: the grab's token stops owning the window, while the
        // cart status goes on under the same attempt.
        f.clickAt(QPoint(20, 20));
        ASSERT_TRUE(pumpUntil([&] { return !desk.side->stillOwns(grabToken); }));
        ASSERT_TRUE(pumpUntil([&] {
            const CartStatusSnapshot now = desk.side->cartStatusSnapshot();
            return now.attempt && now.attempt->phase == CartStatusPhase::customerControl;
        }));
        const CartStatusSnapshot taken = desk.side->cartStatusSnapshot();
        EXPECT_EQ(taken.attempt->attemptID, held.attempt->attemptID);
        EXPECT_EQ(taken.attempt->phase, CartStatusPhase::customerControl);
        EXPECT_FALSE(desk.side->stillHolding(grabToken));
        EXPECT_EQ(desk.side->recordHoldPlaced(grabToken,
                                              CartHoldObservation{*held.attempt->observedAt, 600},
                                              f.window->navigationGeneration()),
                  std::nullopt);

        // Snapshots reached the observer on the main thread, numbered one by one, in order.
        ASSERT_TRUE(
            pumpUntil([&] { return !desk.seen->empty() && desk.seen->back().first == taken; }));
        for (size_t i = 0; i < desk.seen->size(); ++i) {
            EXPECT_TRUE((*desk.seen)[i].second);
            EXPECT_EQ((*desk.seen)[i].first.revision, i + 1);
        }

        // The window of the handed-over cart can be brought back for that attempt only.
        EXPECT_FALSE(desk.side->openExistingCart("another-attempt"));
        EXPECT_TRUE(desk.side->openExistingCart(taken.attempt->attemptID));
        pumpFor(300);
        EXPECT_FALSE(observer->binding());
        EXPECT_EQ(adapter->reads, 0);
    });
}

// The page observer is its maker's, not the side's: one its maker deletes first is no longer
// told of the window's navigations and clicks, and one that outlives the side is left alone.
TEST(BookingOwnership, APageObserverLivesAndDiesWithItsMakerNotWithTheSide) {
    BrowserFixture f;
    f.folder.run([&] {
        ASSERT_TRUE(f.open("/"));
        auto adapter = std::make_shared<CountingAdapter>();
        const ReservationObservationPolicy policy{1, 0.1, 10, 60};
        auto survivor = std::make_unique<ReservationObserver>(adapter, policy);
        {
            Desk desk(f);
            auto first = std::make_unique<ReservationObserver>(adapter, policy);
            desk.side->setReservationObserver(first.get());
            first.reset();
            // The window's navigation and the user's click still reach the side.
            ASSERT_TRUE(f.open("/camping/campsites/70412"));
            EXPECT_EQ(desk.side->bookingLastUsed(), 0);
            f.clickAt(QPoint(20, 20));
            ASSERT_TRUE(pumpUntil([&] { return desk.side->bookingLastUsed() > 0; }));
            desk.side->refreshReservationEvidence();

            desk.side->setReservationObserver(survivor.get());
            EXPECT_FALSE(survivor->binding());
        }
        // The side is gone; its window and the observer it watched are not.
        ASSERT_TRUE(f.open("/"));
        f.clickAt(QPoint(20, 20));
        survivor->navigationDidChange();
        survivor->userDidInteract();
        pumpFor(200);
        EXPECT_FALSE(survivor->binding());
        EXPECT_FALSE(survivor->bursting());
        EXPECT_EQ(adapter->reads, 0);
    });
}

TEST(BookingOwnership, AClickInTheMiddleOfAGrabStopsItWhileItsCartStatusGoesOn) {
    ImitationBookingSite::Script slow;
    slow.appScriptDelayMs = 2500;  // the campsite page keeps the grab waiting for its controls
    BrowserFixture f(slow);
    f.folder.run([&] {
        ASSERT_TRUE(f.open("/"));
        Desk desk(f);
        desk.side->handleBook(bookingFor(f, true));
        const AttemptToken grabToken = desk.side->currentToken();
        ASSERT_TRUE(pumpUntil([&] {
            return f.window->currentURL().value_or("").find("/camping/campsites/") !=
                   std::string::npos;
        }));
        ASSERT_EQ(desk.phase(), CartStatusPhase::trying);
        const std::string attemptID = desk.side->cartStatusSnapshot().attempt->attemptID;

        f.clickAt(QPoint(20, 20));
        ASSERT_TRUE(pumpUntil([&] { return !desk.side->stillOwns(grabToken); }));
        pumpFor(4000);  // long enough for the page to finish and a live grab to press "Add"
        EXPECT_TRUE(f.site.addRequests().empty()) << "the grab went on after the user's click";
        EXPECT_FALSE(desk.side->holdPlaced());
        const CartStatusSnapshot after = desk.side->cartStatusSnapshot();
        EXPECT_EQ(after.attempt->attemptID, attemptID);
        EXPECT_EQ(after.attempt->phase, CartStatusPhase::customerControl);
        EXPECT_TRUE(desk.side->currentToken()) << "the user's copy of the attempt stays current";
    });
}

TEST(BookingOwnership, ABookingWithoutDatesOpensThePageAndLapsesAfterTheHandsOffTime) {
    auto clock =
        testing::ManualClock::make(testing::ManualClock::START, testing::ManualClock::Mode::Driven);
    BrowserFixture f;
    RunContext::Values values = clock->values();
    values.appDir = f.folder.appDir();
    values.appDirLegacy = f.folder.legacyDir();
    RunContext::make(values)->withValue([&] {
        ASSERT_TRUE(f.open("/"));
        Desk desk(f);

        // An address the window will not load is a failure, and leaves no attempt behind.
        BookArguments outside = bookingFor(f, false);
        outside.url = f.site.otherOrigin() + "/camping/campsites/70412";
        const QVariantMap refused = desk.side->handleBook(outside);
        EXPECT_EQ(refused.value("ok"), QVariant(false));
        EXPECT_FALSE(refused.value("error").toString().isEmpty());
        EXPECT_FALSE(desk.side->currentToken());

        const QVariantMap opened = desk.side->handleBook(bookingFor(f, false));
        EXPECT_EQ(opened.value("ok"), QVariant(true));
        ASSERT_TRUE(pumpUntil([&] {
            return f.window->currentURL().value_or("").find("/camping/campsites/70412") !=
                   std::string::npos;
        }));
        EXPECT_TRUE(SeenState::loadOpened().contains("232447|70412|2030-06-14"));
        EXPECT_FALSE(desk.phase()) << "a booking without dates has no cart status";
        ASSERT_TRUE(desk.side->currentToken());

        BookArguments other = bookingFor(f, false);
        other.url = f.site.campsiteURL("70413");
        EXPECT_EQ(desk.side->handleBook(other).value("busy"), QVariant(true));
        clock->advance(BookingOwnership::DATELESS_HANDS_OFF_SECONDS - 1);
        EXPECT_EQ(desk.side->handleBook(other).value("busy"), QVariant(true));
        clock->advance(1);
        EXPECT_FALSE(desk.side->currentToken());
        EXPECT_EQ(desk.side->handleBook(other).value("ok"), QVariant(true));
    });
}

// The window belongs to whoever made it, who may delete it at any time: a grab blocked on its
// page, the page a grab still holds and the booking side all hear that it is gone, and nothing
// follows the deleted window.
TEST(BookingOwnership, ThePageAndTheSideThatOutliveTheirWindowSayItIsGone) {
    BrowserFixture f;
    f.folder.run([&] {
        ASSERT_TRUE(f.open("/"));
        Desk desk(f);
        const auto page = std::dynamic_pointer_cast<BookingPage>(desk.side->page());
        ASSERT_TRUE(page);

        // A grab waits for a script of a page still loading when the window is deleted: it is
        // answered at once, not at the end of its wait.
        f.window->load(QUrl(QString::fromStdString(f.site.campsiteURL("70412"))));
        std::atomic<bool> answered{false};
        DiagnosticPageDriver::Evaluation waited;
        std::thread grab([&] {
            waited = page->evaluateReportingError("'never'");
            answered.store(true);
        });
        pumpFor(50);
        f.window.reset();
        EXPECT_TRUE(pumpUntil([&] { return answered.load(); }));
        grab.join();
        EXPECT_FALSE(waited.value);
        EXPECT_TRUE(waited.error == std::optional<std::string>(WebWindow::CLOSED) ||
                    waited.error == std::optional<std::string>(WebWindow::GONE))
            << waited.error.value_or("(none)");

        // Later asks through the page answer that the window is gone.
        EXPECT_FALSE(desk.side->bookingWindow());
        const auto later = testing::offMain([&] {
            page->navigate(f.site.campsiteURL("70412"));
            page->reveal();
            return std::make_tuple(page->evaluateReportingError("'x'"),
                                   page->navigationGeneration(), page->currentURL(),
                                   desk.side->seedSearchDates("June 14, 2030", "June 16, 2030"));
        });
        EXPECT_EQ(std::get<0>(later).error, std::optional<std::string>(WebWindow::GONE));
        EXPECT_EQ(std::get<1>(later), -1) << "a generation no page has";
        EXPECT_EQ(std::get<2>(later), std::nullopt);
        EXPECT_FALSE(std::get<3>(later));

        // The side refuses to open or book on it, from the main thread and from another.
        const std::string unavailable =
            "The booking window is unavailable. Reopen TarnbellUSA, then try again.";
        EXPECT_EQ(desk.side->openBookingPage(f.site.campsiteURL("70412"), true).error, unavailable);
        const auto offMainOpen =
            testing::offMain([&] { return desk.side->openBookingPage(std::nullopt, true, false); });
        EXPECT_FALSE(offMainOpen.ok);
        EXPECT_EQ(desk.side->handleBook(bookingFor(f, true)).value("error").toString(),
                  QString::fromStdString(unavailable));
        EXPECT_FALSE(desk.side->currentToken());
        pumpFor(100);
    });
}

TEST(CartStatus, TheEffectivePhaseFollowsTheObservedHoldAndAConfirmedReservation) {
    const double at = 1'700'000'000;
    CartAttemptStatus inCart;
    inCart.phase = CartStatusPhase::inCart;
    inCart.observedAt = at;
    inCart.holdExpiresAt = at + 900;
    struct Case {
        const char* what;
        CartAttemptStatus status;
        double now;
        CartStatusPhase phase;
        std::optional<double> remaining;
    };
    CartAttemptStatus noWindow = inCart;
    noWindow.observedAt.reset();
    CartAttemptStatus handed = noWindow;
    handed.phase = CartStatusPhase::customerControl;
    CartAttemptStatus lapsed = inCart;
    ReservationMatch match{
        *ReservationRecord::make("R1", *ReservationStay::make("1", "2", "2030-06-14", "2030-06-16"),
                                 ReservationRecordStatus::confirmed),
        ReservationObservationSource::accountReservations, at,
        ReservationRelationToAttempt::unknown};
    lapsed.reservationOutcome = ReservationOutcomeSnapshot{"a", std::nullopt, match, std::nullopt};
    CartAttemptStatus matching = inCart;
    matching.reservationOutcome = ReservationOutcomeSnapshot{"a", match, match, std::nullopt};
    const std::vector<Case> cases = {
        {"at the observation", inCart, at, CartStatusPhase::inCart, 900},
        {"ten seconds on", inCart, at + 10, CartStatusPhase::inCart, 890},
        {"at the expiry", inCart, at + 900, CartStatusPhase::needsReview, std::nullopt},
        {"before the observation", inCart, at - 1, CartStatusPhase::needsReview, std::nullopt},
        {"in cart without a window", noWindow, at, CartStatusPhase::needsReview, std::nullopt},
        {"handed over without a window", handed, at, CartStatusPhase::customerControl,
         std::nullopt},
        {"confirmed, no longer matching", lapsed, at, CartStatusPhase::needsReview, std::nullopt},
        {"confirmed and matching", matching, at, CartStatusPhase::inCart, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.status.effectivePhase(c.now), c.phase);
        EXPECT_EQ(c.status.remainingObservedSeconds(c.now), c.remaining);
    }
}

TEST(ReservationEvidence, OnlyAnAttemptWhoseAddressDatesCardAndKeysAgreeNamesAStay) {
    testing::ServiceOriginOverride origin("https://www.recreation.gov");
    BookingHolder good;
    good.url = "https://www.recreation.gov/camping/campsites/70412";
    good.checkin = "June 14, 2030";
    good.checkout = "June 16, 2030";
    good.campgroundID = "232447";
    good.keys = {"232447|70412|2030-06-15", "232447|70412|2030-06-14"};  // any order
    Card card;
    card.startISO = "2030-06-14";
    card.endISO = "2030-06-15";  // the last night
    card.nights = 2;
    card.checkin = good.checkin;
    card.checkout = good.checkout;
    struct Case {
        const char* what;
        std::function<void(BookingHolder&)> change;
        bool names;
    };
    const std::vector<Case> cases = {
        {"as given", [](BookingHolder&) {}, true},
        {"with its card", [&](BookingHolder& h) { h.card = card; }, true},
        {"port 443 written out",
         [](BookingHolder& h) { h.url = "https://www.recreation.gov:443/camping/campsites/70412"; },
         true},
        {"padded check-in", [](BookingHolder& h) { h.checkin = " June 14, 2030\n"; }, true},
        {"trailing slash", [](BookingHolder& h) { h.url += "/"; }, false},
        {"a query", [](BookingHolder& h) { h.url += "?x=1"; }, false},
        {"plain http",
         [](BookingHolder& h) { h.url = "http://www.recreation.gov/camping/campsites/70412"; },
         false},
        {"zero-padded day", [](BookingHolder& h) { h.checkin = "June 04, 2030"; }, false},
        {"day texts", [](BookingHolder& h) { h.checkin = "2030-06-14"; }, false},
        {"no nights", [](BookingHolder& h) { h.checkout = h.checkin; }, false},
        {"a duplicated key",
         [](BookingHolder& h) {
             h.keys = {"232447|70412|2030-06-14", "232447|70412|2030-06-14"};
         },
         false},
        {"an extra key", [](BookingHolder& h) { h.keys.push_back("232447|70412|2030-06-16"); },
         false},
        {"a card of other nights",
         [&](BookingHolder& h) {
             h.card = card;
             h.card->nights = 3;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BookingHolder holder = good;
        c.change(holder);
        EXPECT_EQ(reservationStay(holder).has_value(), c.names);
    }
}

}  // namespace
}  // namespace tarnbell
