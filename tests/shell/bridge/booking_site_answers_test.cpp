// The booking automation on a site that answers in ways of its own, through the hub's booking
// side, the session watcher and a real booking window (QtWebEngine) on the imitation booking site,
// whose pages are drawn by script some time after they loaded: an error banner after the add in
// words no page script knows, a sign-out between the page and the add, a header that reads unknown
// until it is drawn before the site really signs the account out, and a page that never loads.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/model/page_message.h"
#include "core/model/settings_store.h"
#include "core/openings/alert_seams.h"
#include "shell/bridge/booking_ownership.h"
#include "shell/bridge/bridge_hub.h"
#include "shell/bridge/qt_main_queue.h"
#include "shell/bridge/session_host.h"
#include "shell/bridge/watch_relay.h"
#include "shell/browser/sign_in_scripts.h"
#include "tests/shell_support/browser_fixture.h"
#include "tests/shell_support/recording_ui_channel.h"
#include "tests/support/fake_alert_services.h"
#include "tests/support/scoped_main_queue.h"

namespace tarnbell {
namespace {

using testing::BrowserFixture;
using testing::offMain;
using testing::pumpUntil;
using Strings = std::vector<std::string>;
using Site = ImitationBookingSite;

const std::string EMAIL = "camper@example.com";
const std::string PASSWORD = "tr\"ail\\head </script>";
const std::string LABEL = "Lower Pines \u00B7 site 042";

// A window-side channel that also notes, at each "booking_state" that takes a booking out of the
// cart flow (active false), the phase the booking side's cart status showed at that moment: the
// openings row shows "Book" again from then on.
struct FlowChannel : testing::RecordingChannel {
    using RecordingChannel::post;
    void post(const PageMessage::Wire& message) override {
        RecordingChannel::post(message);
        const JSONValue* type = message.find("type");
        const JSONValue* active = message.find("active");
        if (!type || !type->stringValue() || *type->stringValue() != "booking_state" || !active ||
            active->boolValue() != std::optional<bool>(false)) {
            return;
        }
        std::function<std::optional<CartStatusPhase>()> read;
        {
            std::lock_guard<std::mutex> guard(flowLock);
            read = phase;
        }
        const std::optional<CartStatusPhase> now = read ? read() : std::nullopt;
        std::lock_guard<std::mutex> guard(flowLock);
        outOfFlow.push_back(now);
    }
    std::vector<std::optional<CartStatusPhase>> leftFlowAt() const {
        std::lock_guard<std::mutex> guard(flowLock);
        return outOfFlow;
    }

    mutable std::mutex flowLock;
    std::function<std::optional<CartStatusPhase>()> phase;
    std::vector<std::optional<CartStatusPhase>> outOfFlow;
};

// The hub and its booking side over the fixture's window, a window-side channel, and the desktop's
// banners; the session watcher when a test installs it (its thread is not started: the test runs
// each check itself).
struct SiteDesk {
    explicit SiteDesk(BrowserFixture& f) : f(f), queue(std::make_shared<QtMainQueue>()) {
        previousBanners = NativeBanner::install(banners);
        hub = BridgeAPI::make();
        hub->attachNativeChannel(channel);
        side = BookingOwnership::make(hub);
        hub->attachBookingSide(side);
        side->adopt(f.window.get());
        std::lock_guard<std::mutex> guard(channel->flowLock);
        channel->phase = [this] { return phase(); };
    }
    ~SiteDesk() {
        {
            std::lock_guard<std::mutex> guard(channel->flowLock);
            channel->phase = nullptr;
        }
        if (watcher) {
            watcher->stop();
            EXPECT_TRUE(offMain([&] { return watcher->join(40); }));
        }
        const std::weak_ptr<PageDriver> page = side->page();
        side->adopt(nullptr);
        hub->attachBookingSide(nullptr);
        // A grab thread still ending holds the page: it ends before the desk and the fixture's
        // window go.
        EXPECT_TRUE(pumpUntil([&] { return page.expired(); }));
        NativeBanner::install(previousBanners);
    }

    // Armed, for the account; the watcher reads `password` as the stored one.
    void installWatcher(std::optional<std::string> password) {
        SettingsStore::shared()->mutate([](Settings& settings) {
            settings.autoOpen = true;
            settings.autoSignIn = true;
            settings.accountEmail = EMAIL;
        });
        SessionWatcherOptions options;
        options.readPassword = [password](const std::string&) { return password; };
        watcher = installSessionWatcher(hub, side, options).watcher;
    }

    // Signs the browser in through the site's own log-in form, as the user would.
    bool signInByForm() {
        if (!f.open("/log-in") || !pumpUntil([&] {
                return f.text("String(!!document.querySelector('input[type=password]'))") == "true";
            })) {
            return false;
        }
        f.text(SignInScripts::loginFill(EMAIL, PASSWORD, f.site.origin()));
        return pumpUntil([&] { return f.site.hasSession() && f.window->pageIsReady(); });
    }

    std::optional<CartStatusPhase> phase() {
        auto snapshot = side->cartStatusSnapshot();
        return snapshot.attempt ? std::optional(snapshot.attempt->phase) : std::nullopt;
    }
    // What the window's banner line was given: every "booking_state" error, in order.
    Strings errors() const {
        Strings out;
        for (const auto& message : channel->ofType("booking_state")) {
            const JSONValue* error = message.find("error");
            if (error && error->stringValue()) {
                out.push_back(*error->stringValue());
            }
        }
        return out;
    }
    bool armed() const { return SettingsStore::shared()->load().autoOpen; }
    // One unforced check on a thread of its own, in the test's folder, while the main thread
    // serves the page.
    AuthState check() {
        return offMain([&] { return f.folder.run([&] { return watcher->checkAndFix(false); }); });
    }

    // The opening of booking() as the watch reports it.
    Card opening() const {
        const BookArguments a = booking();
        Card card;
        card.campground = *a.campground;
        card.campgroundID = *a.campgroundID;
        card.site = *a.site;
        card.url = *a.url;
        card.checkin = *a.checkin;
        card.checkout = *a.checkout;
        card.keys = a.keys;
        card.nights = 2;
        card.when = "Jun 14 \u2192 Jun 16";
        return card;
    }
    // The watch reports it on a thread of its own, as the watch's worker does; answers once the
    // booking decision has returned.
    void found(const Card& card) {
        offMain([&] {
            return f.folder.run([&] {
                hub->watchRelay().monitorFoundOpenings({card});
                return true;
            });
        });
    }

    BookArguments booking() const {
        BookArguments a;
        a.url = f.site.campsiteURL("70412");
        a.checkin = "June 14, 2030";
        a.checkout = "June 16, 2030";
        a.keys = {"232447|70412|2030-06-14", "232447|70412|2030-06-15"};
        a.label = LABEL;
        a.campground = "Lower Pines";
        a.site = "042";
        a.campgroundID = "232447";
        return a;
    }

    BrowserFixture& f;
    testing::ScopedMainQueue queue;
    std::shared_ptr<FlowChannel> channel = std::make_shared<FlowChannel>();
    std::shared_ptr<testing::RecordingBannerPoster> banners =
        std::make_shared<testing::RecordingBannerPoster>();
    std::shared_ptr<BannerPoster> previousBanners;
    std::shared_ptr<BridgeAPI> hub;
    std::shared_ptr<BookingOwnership> side;
    std::shared_ptr<SessionWatcher> watcher;
};

TEST(BookingSiteAnswers, AnUnknownErrorAfterTheAddIsToldInTheSitesWordsAndFreesTheWindow) {
    Site::Script script;
    script.addAnswer = Site::AddAnswer::unknownError;
    script.drawDelayMs = 600;  // every page is drawn by script a while after it loaded
    BrowserFixture f(script);
    f.folder.run([&] {
        ASSERT_TRUE(f.open("/"));
        SiteDesk desk(f);

        // A page the window would not load opens nothing, and the reply says so.
        BookArguments foreign = desk.booking();
        foreign.url = "https://example.com/camping/campsites/70412";
        EXPECT_EQ(desk.side->handleBook(foreign),
                  (QVariantMap{{"ok", false},
                               {"error",
                                "That booking page is not on Recreation.gov, so it was "
                                "not opened."}}));
        EXPECT_FALSE(desk.side->currentToken());

        EXPECT_EQ(desk.side->handleBook(desk.booking()), (QVariantMap{{"ok", true}}));
        ASSERT_TRUE(pumpUntil(
            [&] { return !f.site.addRequests().empty() && !desk.side->currentToken(); }, 40000))
            << "the attempt was not ended after the site's error";
        const std::string said = "Not added \u00B7 " + LABEL +
                                 " \u00B7 Recreation.gov said: \u201C" + Site::UNKNOWN_ERROR_TEXT +
                                 "\u201D";
        ASSERT_TRUE(pumpUntil([&] { return !desk.errors().empty(); }));
        EXPECT_EQ(desk.errors(), Strings{said});
        // The site refused the add: nothing of it is in the cart, so there is no cart to review.
        EXPECT_FALSE(desk.side->cartStatusSnapshot().attempt);

        // The window is free: the next opening is grabbed and held.
        f.site.edit([](Site::Script& s) { s.addAnswer = Site::AddAnswer::added; });
        EXPECT_EQ(desk.side->handleBook(desk.booking()), (QVariantMap{{"ok", true}}));
        ASSERT_TRUE(pumpUntil([&] { return desk.phase() == CartStatusPhase::inCart; }));
        EXPECT_EQ(f.site.cart().size(), 1u);
        EXPECT_EQ(desk.hub->bookingState().windowLastUsed(), 0)
            << "the grab's own showing of the window counted as the user's use";

        // An extension moves the end of the hold the cart sheet counts down to.
        const double before = *desk.side->cartStatusSnapshot().attempt->holdExpiresAt;
        desk.side->extendFiredAt(desk.side->currentToken(), 300);
        EXPECT_DOUBLE_EQ(*desk.side->cartStatusSnapshot().attempt->holdExpiresAt, before + 300);
    });
}

TEST(BookingSiteAnswers, ABookingPageThatDoesNotLoadSaysSoAndLeavesTheCartAlone) {
    BrowserFixture f;
    f.folder.run([&] {
        ASSERT_TRUE(f.open("/"));
        SiteDesk desk(f);
        f.site.stop();  // the site stops answering

        EXPECT_EQ(desk.side->handleBook(desk.booking()), (QVariantMap{{"ok", true}}));
        ASSERT_TRUE(pumpUntil([&] { return !desk.errors().empty(); }));
        const Strings errors = desk.errors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_TRUE(errors[0].starts_with("The booking page did not load (")) << errors[0];
        EXPECT_TRUE(errors[0].ends_with(").")) << errors[0];
        EXPECT_FALSE(desk.side->currentToken()) << "the window stays free for the next booking";
        ASSERT_TRUE(pumpUntil([&] { return !desk.side->cartStatusSnapshot().attempt; }));
    });
}

TEST(BookingSiteAnswers, ASignOutBetweenThePageAndTheAddIsSignedBackInAndTheGrabHolds) {
    Site::Script script;
    script.accountEmail = EMAIL;
    script.accountPassword = PASSWORD;
    script.signOutAtFirstAdd = true;
    script.drawDelayMs = 400;
    BrowserFixture f(script);
    f.folder.run([&] {
        SiteDesk desk(f);
        desk.installWatcher(PASSWORD);
        ASSERT_TRUE(desk.signInByForm());

        EXPECT_EQ(desk.side->handleBook(desk.booking()), (QVariantMap{{"ok", true}}));
        ASSERT_TRUE(pumpUntil([&] { return desk.phase() == CartStatusPhase::inCart; }))
            << "the grab did not hold the site after the sign-out; errors: "
            << (desk.errors().empty() ? "" : desk.errors().back());
        ASSERT_EQ(f.site.signInRequests().size(), 2u);
        EXPECT_TRUE(f.site.signInRequests()[1].accepted);
        // Through the sign-in and the retry the opening stayed in the cart flow: the booking
        // left it only once the site was in the cart.
        ASSERT_TRUE(pumpUntil([&] { return !desk.channel->leftFlowAt().empty(); }));
        for (const std::optional<CartStatusPhase>& phase : desk.channel->leftFlowAt()) {
            EXPECT_EQ(phase, std::optional(CartStatusPhase::inCart));
        }
        EXPECT_EQ(f.site.addRequests().size(), 2u);
        ASSERT_EQ(f.site.cart().size(), 1u);
        EXPECT_EQ(f.site.cart()[0].start, "2030-06-14");
        EXPECT_EQ(desk.watcher->state(), AuthState::signedIn);
        EXPECT_TRUE(desk.armed()) << "automatic add-to-cart was disarmed by the repaired sign-out";
        EXPECT_TRUE(desk.errors().empty());
    });
}

TEST(BookingSiteAnswers, AHeaderDrawnLateKeepsArmingOnlyAConfirmedSignOutDisarmsAndSaysWhy) {
    Site::Script script;
    script.accountEmail = EMAIL;
    script.accountPassword = PASSWORD;
    script.drawDelayMs = 1200;
    BrowserFixture f(script);
    f.folder.run([&] {
        SiteDesk desk(f);
        desk.installWatcher(std::nullopt);  // nothing stored: no sign-in of its own
        ASSERT_TRUE(desk.signInByForm());
        // The form's own navigation can still replace the first load on a busy machine: load
        // again, as a user would.
        ASSERT_TRUE(f.open("/") || f.open("/"));
        ASSERT_TRUE(pumpUntil([&] { return f.text(SignInScripts::signedInCheck()) == "in"; }));
        EXPECT_EQ(desk.check(), AuthState::signedIn);

        // A fresh load: the page is ready long before its header is drawn.
        f.window->load(QUrl(QString::fromStdString(f.site.origin() + "/")));
        ASSERT_TRUE(f.waitReady());
        ASSERT_EQ(f.text(SignInScripts::signedInCheck()), "unknown");
        EXPECT_EQ(desk.check(), AuthState::signedIn);
        EXPECT_TRUE(desk.armed()) << "a header not drawn yet disarmed automatic add-to-cart";
        EXPECT_TRUE(desk.errors().empty());

        // The site really signs the account out: read twice, disarmed, and the user told why.
        f.site.expireSessions();
        ASSERT_TRUE(pumpUntil([&] { return f.text(SignInScripts::signedInCheck()) == "out"; }));
        EXPECT_EQ(desk.check(), AuthState::signedOut);
        EXPECT_FALSE(desk.armed());
        const std::string why =
            "Automatic add-to-cart is disarmed while sign-in is unconfirmed. Arm it again after "
            "signing in.";
        ASSERT_TRUE(pumpUntil([&] { return !desk.errors().empty(); }));
        EXPECT_EQ(desk.errors(), Strings{why});
        const auto banners = desk.banners->banners();
        EXPECT_NE(
            std::find(banners.begin(), banners.end(),
                      testing::RecordingBannerPoster::Banner{"Automatic add-to-cart is off", why}),
            banners.end());
    });
}

TEST(BookingSiteAnswers, AnArmedOpeningWhileTheHeaderIsNotDrawnYetIsReadAtOnceAndGrabbed) {
    Site::Script script;
    script.drawDelayMs = 3000;  // the header comes 3 s after each load
    BrowserFixture f(script);
    f.folder.run([&] {
        SiteDesk desk(f);
        desk.installWatcher(std::nullopt);  // armed; no check has read the page yet
        // The booking window has just changed page: ready, its header not drawn yet.
        ASSERT_TRUE(f.open("/"));
        ASSERT_EQ(f.text(SignInScripts::signedInCheck()), "unknown");
        ASSERT_EQ(desk.watcher->state(), AuthState::unknown);

        desk.found(desk.opening());
        EXPECT_TRUE(desk.side->currentToken()) << "the opening was passed over";
        EXPECT_EQ(desk.watcher->state(), AuthState::signedIn);
        ASSERT_TRUE(pumpUntil([&] { return desk.phase() == CartStatusPhase::inCart; }))
            << "errors: " << (desk.errors().empty() ? "" : desk.errors().back());
        ASSERT_EQ(f.site.addRequests().size(), 1u);
        EXPECT_EQ(f.site.addRequests()[0].start, "2030-06-14");
        EXPECT_TRUE(desk.errors().empty());
        EXPECT_TRUE(desk.armed());
    });
}

TEST(BookingSiteAnswers, AnArmedOpeningOnASignedOutPageIsNotGrabbedAndTheWindowSaysWhy) {
    Site::Script script;
    script.accountEmail = EMAIL;  // a site with sessions: this browser has none
    script.accountPassword = PASSWORD;
    script.drawDelayMs = 600;
    BrowserFixture f(script);
    f.folder.run([&] {
        SiteDesk desk(f);
        desk.installWatcher(std::nullopt);
        ASSERT_TRUE(f.open("/"));

        desk.found(desk.opening());
        EXPECT_FALSE(desk.side->currentToken());
        EXPECT_TRUE(f.site.addRequests().empty());
        EXPECT_EQ(desk.errors(),
                  Strings{"Not grabbed \u00B7 Lower Pines \u00B7 site 042 \u00B7 Jun 14 \u2192 "
                          "Jun 16 \u00B7 2 nights \u00B7 the booking window is not signed in "
                          "to Recreation.gov. Sign in, then book by hand."});
        // One reading is not a confirmed sign-out: still armed, the state still unread.
        EXPECT_TRUE(desk.armed());
        EXPECT_EQ(desk.watcher->state(), AuthState::unknown);
    });
}

TEST(BookingSiteAnswers, AnAddTheSiteRefusesLeavesNoCartToReviewAndTheWindowSaysWhy) {
    struct Case {
        Site::AddAnswer answer;
        std::string told;
    };
    const Case cases[] = {
        {Site::AddAnswer::taken, "Missed \u00B7 " + LABEL + " \u00B7 "},
        {Site::AddAnswer::conflict,
         "Can't add " + LABEL +
             ". Recreation.gov reports an overlapping cart item or reservation for these dates. "
             "Review the account in the booking window."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.told);
        Site::Script script;
        script.addAnswer = c.answer;
        BrowserFixture f(script);
        f.folder.run([&] {
            ASSERT_TRUE(f.open("/"));
            SiteDesk desk(f);
            EXPECT_EQ(desk.side->handleBook(desk.booking()), (QVariantMap{{"ok", true}}));
            ASSERT_TRUE(pumpUntil([&] { return desk.phase() == CartStatusPhase::trying; }));
            ASSERT_TRUE(pumpUntil(
                [&] { return !f.site.addRequests().empty() && !desk.side->currentToken(); },
                40000));
            ASSERT_TRUE(pumpUntil([&] { return !desk.errors().empty(); }));
            EXPECT_TRUE(desk.errors().back().starts_with(c.told)) << desk.errors().back();
            EXPECT_TRUE(f.site.cart().empty());
            EXPECT_FALSE(desk.side->cartStatusSnapshot().attempt)
                << "the cart status still speaks of a cart to review";
        });
    }
}

}  // namespace
}  // namespace tarnbell
