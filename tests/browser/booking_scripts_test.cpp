// The grab's page scripts, filled the way a grab fills them, run in a real browser engine against
// the imitation booking site.

#include <gtest/gtest.h>

#include <QVariantMap>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/grab/grab_scripts.h"
#include "core/grab/site_contracts.h"
#include "tests/browser/browser_page.h"
#include "tests/browser/fill_drive.h"
#include "tests/support/imitation_booking_site.h"
#include "tests/support/service_origin_override.h"

namespace tarnbell {
namespace {

using Site = ImitationBookingSite;

constexpr const char* CAMPSITE = "70412";
constexpr const char* CHECKIN = "June 14, 2030";
constexpr const char* CHECKOUT = "June 16, 2030";

struct Stay {
    std::string checkin = CHECKIN;
    std::string checkout = CHECKOUT;
    std::string seedIn = "06/14/2030";  // the hub's seeding form of the same dates
    std::string seedOut = "06/16/2030";
};

class BookingScriptsTest : public ::testing::Test {
  protected:
    // The seeding script checks the page against the service origin.
    void SetUp() override { origin.emplace(site.origin().c_str()); }
    void TearDown() override { origin.reset(); }

    void script(const std::function<void(Site::Script&)>& change) { site.edit(change); }

    // What a grab does up to its first poll: seed the stay into the site's search session (when
    // asked), load the campsite page, fill the scripts; then the polls.
    FillDrive grab(bool seeded = false, bool accessibleOK = false, const Stay& stay = {},
                   const std::string& campsite = CAMPSITE) {
        if (seeded) {
            EXPECT_TRUE(page.load(site.origin() + "/"));
            EXPECT_EQ(page.text(GrabScripts::seedSearchDates(stay.seedIn, stay.seedOut)), "seeded");
        }
        // A challenged page arrives with an error status, which the engine reports as a failed
        // load; the page is on show all the same, as it is for a grab.
        const bool loaded = page.load(site.campsiteURL(campsite));
        EXPECT_TRUE(loaded || site.script().securityCheckEverywhere);
        return driveFill(
            page,
            GrabScripts::bookFill(stay.checkin, stay.checkout, accessibleOK, seeded, CAMPSITE),
            GrabScripts::grabDiag(stay.checkin, stay.checkout));
    }

    CartCheck verify(const Stay& stay = {}) {
        return verifyCart(page, GrabScripts::cartVerify(CAMPSITE, stay.checkin, stay.checkout));
    }

    // The cart page fetches its items late; the driver checks it only once the page says
    // "added", so wait for it to show them.
    bool cartItemsShow() {
        return pumpUntil([&] {
            return page.run("document.querySelector('.cart-item, .cart-empty') ? 1 : 0")
                       .value.toInt() == 1;
        });
    }

    Site site;
    std::optional<testing::ServiceOriginOverride> origin;
    BrowserPage page;
};

TEST_F(BookingScriptsTest, PicksTheStayOnTheCalendarAndReachesAVerifiedHold) {
    const FillDrive drive = grab();
    ASSERT_EQ(drive.final, "added") << drive.trail();
    EXPECT_TRUE(drive.errors.empty()) << drive.trail();
    // Whether a poll lands in the brief loading stages (the calendar before the site's script,
    // the cart before its items) depends on how quickly the engine runs; the slow-site case
    // below is the one that waits on them.
    EXPECT_TRUE(drive.sawInOrder(
        {"picked-checkin", "picked-checkout", "clicked-add", "add-processing", "added"}))
        << drive.trail();

    // One add, for exactly the stay, pressed on the campsite page.
    const auto adds = site.addRequests();
    ASSERT_EQ(adds.size(), 1u);
    EXPECT_EQ(adds[0].campsiteID, CAMPSITE);
    EXPECT_EQ(adds[0].start, "2030-06-14");
    EXPECT_EQ(adds[0].end, "2030-06-16");
    EXPECT_EQ(adds[0].fromPage, std::string("/camping/campsites/") + CAMPSITE);

    const CartCheck cart = verify();
    EXPECT_TRUE(cart.held) << cart.lastStatus;
    EXPECT_GE(cart.polls, 3);  // polled through the second, however busy the engine
    EXPECT_GT(cart.leastRemaining, 880);
    EXPECT_LE(cart.leastRemaining, 900);

    // The snapshot followed the page through its stages.
    EXPECT_GE(drive.snapshots.size(), 5u);
}

TEST_F(BookingScriptsTest, SeededDatesGoStraightToTheAdd) {
    const FillDrive drive = grab(/*seeded=*/true);
    ASSERT_EQ(drive.final, "added") << drive.trail();
    EXPECT_TRUE(drive.sawInOrder({"seed-ready", "clicked-add", "added"})) << drive.trail();
    EXPECT_FALSE(drive.saw("picked-checkin")) << drive.trail();
    ASSERT_EQ(site.addRequests().size(), 1u);
    EXPECT_EQ(site.addRequests()[0].start, "2030-06-14");
    EXPECT_EQ(site.addRequests()[0].end, "2030-06-16");
    EXPECT_TRUE(verify().held);
}

TEST_F(BookingScriptsTest, SeededDatesTheSiteDidNotShowFallBackToTheCalendar) {
    script([](Site::Script& s) { s.honourSearchSession = false; });
    const FillDrive drive = grab(/*seeded=*/true);
    ASSERT_EQ(drive.final, "added") << drive.trail();
    EXPECT_TRUE(drive.sawInOrder(
        {"seed-waiting", "seed-lost", "picked-checkin", "picked-checkout", "clicked-add"}))
        << drive.trail();
    ASSERT_EQ(site.addRequests().size(), 1u);
    EXPECT_EQ(site.addRequests()[0].start, "2030-06-14");
}

TEST_F(BookingScriptsTest, OtherDatesOnShowAreClearedAndTheStayPickedInstead) {
    script([](Site::Script& s) {
        s.preselected = std::make_pair(std::string("2030-06-20"), std::string("2030-06-22"));
    });
    const FillDrive drive = grab(/*seeded=*/true);
    ASSERT_EQ(drive.final, "added") << drive.trail();
    EXPECT_TRUE(drive.sawInOrder({"seed-wrong-dates", "picked-checkin", "picked-checkout"}))
        << drive.trail();
    ASSERT_EQ(site.addRequests().size(), 1u);
    EXPECT_EQ(site.addRequests()[0].start, "2030-06-14");
    EXPECT_EQ(site.addRequests()[0].end, "2030-06-16");
}

// A sluggish site: everything arrives late and every click keeps the page busy for a long while.
// The script waits for it instead of clicking again: one add, for the right stay.
TEST_F(BookingScriptsTest, ASlowSiteIsWaitedForNotClickedTwice) {
    script([](Site::Script& s) {
        s.appScriptDelayMs = 600;
        s.availabilityDelayMs = 900;
        s.selectBusyMs = 1400;  // longer than the script's patience for an idle calendar
        s.addDelayMs = 2500;
        s.afterAddNavigateMs = 500;
        s.cartDelayMs = 800;
    });
    const FillDrive drive = grab();
    ASSERT_EQ(drive.final, "added") << drive.trail();
    EXPECT_TRUE(drive.sawInOrder({"checkin-loading", "picked-checkin", "confirming-checkin",
                                  "picked-checkout", "clicked-add", "add-processing", "added"}))
        << drive.trail();
    const auto adds = site.addRequests();
    ASSERT_EQ(adds.size(), 1u);
    EXPECT_EQ(adds[0].start, "2030-06-14");
    EXPECT_EQ(adds[0].end, "2030-06-16");
    EXPECT_TRUE(verify().held);
}

// The site's answers to the add, each read from the page as the state the driver acts on. The
// add is pressed exactly once whatever the answer.
struct AnswerCase {
    const char* name;
    Site::AddAnswer answer;
    const char* state;
};

class SiteAnswerTest : public BookingScriptsTest,
                       public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(SiteAnswerTest, TheAnswerBecomesItsState) {
    script([](Site::Script& s) { s.addAnswer = GetParam().answer; });
    const FillDrive drive = grab();
    EXPECT_EQ(drive.final, GetParam().state) << drive.trail();
    EXPECT_TRUE(drive.sawInOrder({"clicked-add", GetParam().state})) << drive.trail();
    EXPECT_EQ(site.addRequests().size(), 1u);
    EXPECT_TRUE(site.cart().empty());
    if (GetParam().answer == Site::AddAnswer::unknownError) {
        // The site's own words are kept for the driver to tell the user.
        EXPECT_EQ(page.text(GrabScripts::ADD_ERROR_TEXT), Site::UNKNOWN_ERROR_TEXT);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, SiteAnswerTest,
    ::testing::Values(AnswerCase{"Taken", Site::AddAnswer::taken, "taken"},
                      AnswerCase{"Conflict", Site::AddAnswer::conflict, "add-refused-conflict"},
                      AnswerCase{"DateError", Site::AddAnswer::dateError, "date-error"},
                      AnswerCase{"SignIn", Site::AddAnswer::signIn, "need-login"},
                      AnswerCase{"SecurityCheck", Site::AddAnswer::securityCheck, "captcha"},
                      AnswerCase{"UnknownError", Site::AddAnswer::unknownError, "add-error"}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

TEST_F(BookingScriptsTest, ASiteThatChallengesEveryPageIsASecurityCheckAndNothingIsPressed) {
    script([](Site::Script& s) { s.securityCheckEverywhere = true; });
    const FillDrive drive = grab();
    EXPECT_EQ(drive.final, "captcha") << drive.trail();
    EXPECT_TRUE(site.addRequests().empty());
}

// Nights already reserved by others, judged on the calendar before anything is added.
struct NightsCase {
    const char* name;
    const char* booked;
    const char* state;
};

class BookedNightsTest : public BookingScriptsTest,
                         public ::testing::WithParamInterface<NightsCase> {};

TEST_P(BookedNightsTest, TheCalendarDecides) {
    script([](Site::Script& s) { s.bookedNights = {GetParam().booked}; });
    const FillDrive drive = grab();
    EXPECT_EQ(drive.final, GetParam().state) << drive.trail();
    if (std::string(GetParam().state) == "added") {
        EXPECT_EQ(site.addRequests().size(), 1u);
    } else {
        EXPECT_TRUE(site.addRequests().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Nights, BookedNightsTest,
    ::testing::Values(NightsCase{"FirstNight", "2030-06-14", "checkin-gone"},
                      NightsCase{"SecondNight", "2030-06-15", "checkout-blocked"},
                      // Leaving on a morning someone else arrives is no clash.
                      NightsCase{"CheckoutDay", "2030-06-16", "added"}),
    [](const ::testing::TestParamInfo<NightsCase>& info) { return std::string(info.param.name); });

TEST_F(BookingScriptsTest, TheCalendarIsTurnedToTheStaysMonthsEitherWay) {
    struct Case {
        const char* firstMonth;
        Stay stay;
    };
    const std::vector<Case> cases = {
        {"2030-03", Stay{}},  // three months ahead
        {"2030-10", Stay{}},  // months back
        // Check-in on the last month shown, check-out in the month after it.
        {"2030-05", Stay{"June 30, 2030", "July 2, 2030", "06/30/2030", "07/02/2030"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.firstMonth);
        Site other;
        other.edit([&](Site::Script& s) { s.firstMonth = c.firstMonth; });
        ASSERT_TRUE(page.load(other.campsiteURL(CAMPSITE)));
        const FillDrive drive = driveFill(
            page, GrabScripts::bookFill(c.stay.checkin, c.stay.checkout, false, false, CAMPSITE),
            GrabScripts::grabDiag(c.stay.checkin, c.stay.checkout));
        EXPECT_EQ(drive.final, "added") << drive.trail();
        ASSERT_EQ(other.addRequests().size(), 1u);
        EXPECT_EQ(other.cart().size(), 1u);
    }
}

TEST_F(BookingScriptsTest, AnAccessibleSiteIsLeftToTheUserUnlessAllowed) {
    script([](Site::Script& s) { s.accessibleSite = true; });
    const FillDrive held = grab(false, /*accessibleOK=*/false);
    EXPECT_EQ(held.final, "accessibility-hold") << held.trail();
    EXPECT_TRUE(site.addRequests().empty());

    const FillDrive allowed = grab(false, /*accessibleOK=*/true);
    EXPECT_EQ(allowed.final, "added") << allowed.trail();
    EXPECT_TRUE(allowed.sawInOrder({"clicked-add", "accessibility-proceed", "added"}))
        << allowed.trail();
    EXPECT_EQ(site.addRequests().size(), 1u);
}

TEST_F(BookingScriptsTest, ACartHoldingOtherDatesIsAMismatch) {
    script([](Site::Script& s) { s.cartShiftDays = 1; });
    const FillDrive drive = grab();
    EXPECT_EQ(drive.final, "cart-mismatch") << drive.trail();
    EXPECT_FALSE(verify().held);
}

TEST_F(BookingScriptsTest, PagesOutsideTheFlowAreNeverTouched) {
    // A campground page with an add-to-cart button of its own, and another campsite's page.
    for (const std::string path : {"/camping/campgrounds/232447", "/camping/campsites/99999"}) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(page.load(site.origin() + path));
        pumpEvents(400);  // let the application render its button
        const FillDrive drive =
            driveFill(page, GrabScripts::bookFill(CHECKIN, CHECKOUT, false, false, CAMPSITE), "");
        EXPECT_EQ(drive.final, "page-changed") << drive.trail();
    }
    pumpEvents(200);
    EXPECT_TRUE(site.addRequests().empty());
}

TEST_F(BookingScriptsTest, ASignedOutPageIsOnlyASignInOnceTheSiteAsks) {
    // The header's "Log In" button is no sign-in wall; the dialog the add opens is.
    script([](Site::Script& s) { s.addAnswer = Site::AddAnswer::signIn; });
    const FillDrive drive = grab();
    EXPECT_EQ(drive.final, "need-login");
    EXPECT_TRUE(drive.sawInOrder({"picked-checkin", "clicked-add", "need-login"})) << drive.trail();

    ASSERT_TRUE(page.load(site.origin() + "/log-in"));
    const FillDrive wall =
        driveFill(page, GrabScripts::bookFill(CHECKIN, CHECKOUT, false, false, CAMPSITE), "");
    EXPECT_EQ(wall.final, "need-login") << wall.trail();
}

TEST_F(BookingScriptsTest, TheSnapshotHoldsStillOnAnIdlePageAndMovesWithIt) {
    ASSERT_TRUE(page.load(site.campsiteURL(CAMPSITE)));
    const std::string diag = GrabScripts::grabDiag(CHECKIN, CHECKOUT);
    // Wait for availability, then nothing happens on the page.
    std::optional<std::string> snap;
    ASSERT_TRUE(pumpUntil([&] {
        snap = page.text(diag);
        return snap && snap->find("busy=0") != std::string::npos &&
               snap->find("in:on") != std::string::npos;
    })) << snap.value_or("no snapshot");
    pumpEvents(300);
    EXPECT_EQ(page.text(diag), snap);

    // A click on the check-in day changes it.
    ASSERT_TRUE(page.run("document.querySelector(\"[data-date='2030-06-14']\").click()").answered);
    std::optional<std::string> after;
    EXPECT_TRUE(pumpUntil([&] {
        after = page.text(diag);
        return after && after->find("in:sel") != std::string::npos;
    })) << after.value_or("no snapshot");
    ASSERT_TRUE(after);
    EXPECT_NE(*after, *snap);
}

TEST_F(BookingScriptsTest, TheCartCheckReadsTheCartPage) {
    site.putInCart(CAMPSITE, "2030-06-14", "2030-06-16", 600);
    ASSERT_TRUE(page.load(site.origin() + "/cart"));
    ASSERT_TRUE(cartItemsShow());
    const CartCheck held = verify();
    EXPECT_TRUE(held.held) << held.lastStatus;
    EXPECT_GT(held.leastRemaining, 590);
    EXPECT_LE(held.leastRemaining, 600);

    // Another stay of the same campsite, another campsite, an empty cart: none is a hold.
    const Stay later{"June 15, 2030", "June 16, 2030", "", ""};
    EXPECT_EQ(verify(later).lastStatus, "mismatch");
    EXPECT_EQ(verifyCart(page, GrabScripts::cartVerify("70413", CHECKIN, CHECKOUT)).lastStatus,
              "absent");
    Site empty;
    ASSERT_TRUE(page.load(empty.origin() + "/cart"));
    ASSERT_TRUE(cartItemsShow());
    EXPECT_EQ(verify().lastStatus, "empty");
}

TEST_F(BookingScriptsTest, AddFiveMinutesOnTheCartExtendsTheHold) {
    site.putInCart(CAMPSITE, "2030-06-14", "2030-06-16", 200);
    ASSERT_TRUE(page.load(site.origin() + "/cart"));
    ASSERT_TRUE(cartItemsShow());
    const CartCheck before = verify();
    ASSERT_TRUE(before.held);
    ASSERT_EQ(page.text("(function(){var b=document.querySelector(\"[aria-label='Add Five "
                        "Minutes']\");if(!b||b.disabled)return 'no-button';b.click();return "
                        "'extended';})()"),
              "extended");
    ASSERT_TRUE(pumpUntil([&] { return site.extensionRequests() >= 1; }));
    EXPECT_EQ(site.extensionRequests(), 1u);
    // The page shows the longer countdown once the site's answer is in.
    ASSERT_TRUE(pumpUntil([&] {
        return page.run(GrabScripts::cartVerify(CAMPSITE, CHECKIN, CHECKOUT))
                   .value.toMap()
                   .value("remainingSeconds")
                   .toDouble() >= before.leastRemaining + 295;
    }));
    const CartCheck after = verify();
    EXPECT_TRUE(after.held);
    EXPECT_GE(after.leastRemaining, before.leastRemaining + 295);
}

// Values reach the scripts only as literals: whatever a campsite id or a date holds, the filled
// scripts still parse, run and answer, and nothing in the values runs.
TEST_F(BookingScriptsTest, HostileValuesStayValues) {
    ASSERT_TRUE(page.load(site.campsiteURL(CAMPSITE)));
    const std::vector<std::string> hostile = {
        "\"; window.__pwned = 1; \"",         "'); window.__pwned = 1; ('",
        "\\\"; window.__pwned = 1; //",       "</script><script>window.__pwned = 1</script>",
        "line\u2028window.__pwned = 1\u2029", "__CHECKIN__ __CART_VERIFY__",
        "Été — 営業 🏕️",
    };
    for (const auto& v : hostile) {
        SCOPED_TRACE(v);
        const auto fill = page.run(GrabScripts::bookFill(v, v, true, true, v));
        ASSERT_TRUE(fill.answered);
        EXPECT_FALSE(fill.threw) << fill.error;
        EXPECT_EQ(fill.value.toString().toStdString(), "no-dates-yet");
        const auto cart = page.run(GrabScripts::cartVerify(v, v, v));
        EXPECT_FALSE(cart.threw) << cart.error;
        EXPECT_EQ(cart.value.toMap().value("status").toString().toStdString(), "no-dates");
        const auto diag = page.run(GrabScripts::grabDiag(v, v));
        EXPECT_FALSE(diag.threw) << diag.error;
        EXPECT_EQ(diag.value.typeId(), QMetaType::QString);
        const auto seed = page.run(GrabScripts::seedSearchDates(v, v));
        EXPECT_FALSE(seed.threw) << seed.error;
        EXPECT_EQ(page.run("typeof window.__pwned").value.toString().toStdString(), "undefined");
    }
    // And a literal reads back as exactly the text it was made from.
    for (const auto& v : hostile) {
        SCOPED_TRACE(v);
        EXPECT_EQ(page.text(SiteContracts::JSLiteral::string(v)), v);
    }
}

}  // namespace
}  // namespace tarnbell
