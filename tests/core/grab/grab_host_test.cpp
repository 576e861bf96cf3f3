/*
 * Checks the rules that the grab host itself enforces, using a recording host and a fake page. An
 * attempt is identified by its token object, and showing the page, clearing the hold mark and
 * recording a hold depend on that token being current. A recorded hold together with the
 * remembered facts of the last grab then decides whether another stay would collide with it.
 */
#include "core/grab/grab_host.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "core/base/run_context.h"
#include "tests/support/fake_page_driver.h"
#include "tests/support/manual_clock.h"
#include "tests/support/recording_grab_host.h"

namespace tarnbell {
namespace {

using testing::FakePageDriver;
using testing::ManualClock;
using testing::RecordingGrabHost;

// Tokens are compared by address, so a twin holding the same 7 is a stranger. With no current
// attempt a null token counts as the owner, so callers that need a real attempt must check for
// null themselves.
TEST(GrabHost, OwnershipIsIdentityOfTheToken) {
    RecordingGrabHost host;
    auto token = std::make_shared<int>(7);
    auto twin = std::make_shared<int>(7);

    EXPECT_TRUE(host.stillOwns(nullptr));
    EXPECT_FALSE(host.stillOwns(token));

    host.setCurrentToken(token);
    EXPECT_TRUE(host.stillOwns(token));
    EXPECT_FALSE(host.stillOwns(twin));
    EXPECT_FALSE(host.stillOwns(nullptr));
}

// A hold is recorded only if all conditions are met at that moment. Success gives true and each
// refusal gives an empty optional, so the test can derive the expected hold mark from whether a
// value is present.
TEST(GrabHost, RecordsAVerifiedHoldOnlyWhileItsCountdownRunsOnTheSamePage) {
    auto clock = ManualClock::make();
    clock->run([&] {
        auto page = std::make_shared<FakePageDriver>();
        auto token = std::make_shared<int>(1);
        const double now = Clock::now();
        // Seen 10 s ago with 600 s left, this one still has 590 s. The next had 5 s left and ran
        // out 5 s ago.
        const CartHoldObservation running{600, now - 10};
        const CartHoldObservation lapsed{5, now - 10};
        const CartHoldObservation ahead{600, now + 10};

        struct Case {
            const char* what;
            CartHoldObservation observation;
            bool withPage;
            bool navigated;
            bool owner;
            std::optional<bool> recorded;
        } cases[] = {
            {"running countdown", running, true, false, true, true},
            {"countdown ran out", lapsed, true, false, true, std::nullopt},
            {"observed in the future", ahead, true, false, true, std::nullopt},
            {"page navigated since", running, true, true, true, std::nullopt},
            {"no page", running, false, false, true, std::nullopt},
            {"attempt lost", running, true, false, false, std::nullopt},
        };
        for (const Case& c : cases) {
            auto host = std::make_shared<RecordingGrabHost>();
            host->setCurrentToken(c.owner ? token : std::make_shared<int>(2));
            if (c.withPage) {
                host->setPage(page);
            }
            // Read before the possible navigation, so a bump makes this number stale. The page is
            // shared by all cases, and reading it anew each time keeps an earlier bump from
            // affecting later ones.
            const int64_t generation = page->navigationGeneration();
            if (c.navigated) {
                page->bumpGeneration();
            }
            EXPECT_EQ(host->recordHoldPlaced(token, c.observation, generation), c.recorded)
                << c.what;
            EXPECT_EQ(host->holdPlaced(), c.recorded.has_value()) << c.what;
        }
    });
}

// Stays are compared by nights, and the check-out day is not one of them. July 4 to 6 and July 5
// to 7 share the night of the 5th and collide, while a stay starting on July 6 does not.
TEST(GrabHost, HoldBlockingNamesOnlyAPlacedHoldSharingANight) {
    struct Case {
        const char* what;
        bool placed;
        std::string heldLabel;
        std::string heldIn;
        std::string heldOut;
        std::optional<std::string> in;
        std::optional<std::string> out;
        std::optional<std::string> answer;
    } cases[] = {
        {"shares a night", true, "Pines 12", "July 4, 2025", "July 6, 2025", "July 5, 2025",
         "July 7, 2025", "Pines 12"},
        {"same stay", true, "Pines 12", "July 4, 2025", "July 6, 2025", "July 4, 2025",
         "July 6, 2025", "Pines 12"},
        {"touches at check-out", true, "Pines 12", "July 4, 2025", "July 6, 2025", "July 6, 2025",
         "July 8, 2025", std::nullopt},
        {"touches at check-in", true, "Pines 12", "July 4, 2025", "July 6, 2025", "July 1, 2025",
         "July 4, 2025", std::nullopt},
        {"no hold placed", false, "Pines 12", "July 4, 2025", "July 6, 2025", "July 4, 2025",
         "July 6, 2025", std::nullopt},
        {"hold without a label", true, "", "July 4, 2025", "July 6, 2025", "July 4, 2025",
         "July 6, 2025", std::nullopt},
        {"wanted dates unreadable", true, "Pines 12", "July 4, 2025", "July 6, 2025", std::nullopt,
         "July 9, 2025", "Pines 12"},
        {"held dates unreadable", true, "Pines 12", "2025-07-04", "July 6, 2025", "Aug 1, 2025",
         "August 3, 2025", "Pines 12"},
    };
    // Unreadable dates on either side count as a collision, the cautious choice. The July and
    // August stays share no night, so there the unreadable date alone blocks.
    for (const Case& c : cases) {
        RecordingGrabHost host;
        host.setHoldPlaced(c.placed, 100);
        host.setLastGrab(GrabFacts(c.heldLabel, "u", c.heldIn, c.heldOut, "12", 1, "232447"));
        EXPECT_EQ(host.holdBlocking(c.in, c.out), c.answer) << c.what;
    }
    // A hold mark without a remembered grab has no label to return, so nothing is blocked, just as
    // with an empty label.
    RecordingGrabHost noGrab;
    noGrab.setHoldPlaced(true, 100);
    EXPECT_EQ(noGrab.holdBlocking("July 4, 2025", "July 6, 2025"), std::nullopt);
}

// Missing values are stored as empty text. The campground id, when not given, is taken from the
// part of the first key before the bar, so "232447|77|2025-07-04" yields 232447.
TEST(GrabHost, RememberGrabFillsTheFactsOfTheLastGrab) {
    auto clock = ManualClock::make();
    clock->run([&] {
        RecordingGrabHost host;
        host.rememberGrab("Upper Pines · Site 12", "https://x/camping/campsites/77", "July 4, 2025",
                          std::nullopt, std::nullopt, std::nullopt,
                          std::vector<std::string>{"232447|77|2025-07-04"});
        EXPECT_EQ(host.lastGrab(),
                  GrabFacts("Upper Pines · Site 12", "https://x/camping/campsites/77",
                            "July 4, 2025", "", "", ManualClock::START, "232447"));

        // Each call replaces the whole record: the label and dates of the first grab are gone, and
        // with neither id nor keys the campground stays empty.
        host.rememberGrab(std::nullopt, std::nullopt, std::nullopt, std::nullopt, "12", "",
                          std::nullopt);
        EXPECT_EQ(host.lastGrab(), GrabFacts("", "", "", "", "12", ManualClock::START, ""));

        // An id that is given wins over the one in the key, 232450 over 232447.
        host.rememberGrab(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                          "232450", std::vector<std::string>{"232447|77|2025-07-04"});
        EXPECT_EQ(host.lastGrab()->campgroundID, "232450");
    });
}

// A caller that does not own the attempt gets false, and the page must not navigate, since that
// would pull it away from the attempt in progress.
TEST(GrabHost, ShowsTheBookingPageOnlyForTheOwner) {
    auto host = std::make_shared<RecordingGrabHost>();
    auto page = std::make_shared<FakePageDriver>();
    auto token = std::make_shared<int>(1);
    host->setPage(page);

    EXPECT_FALSE(host->showBooking("https://x/a", true, token));
    EXPECT_TRUE(page->navigations().empty());

    host->setCurrentToken(token);
    EXPECT_TRUE(host->showBooking("https://x/a", false, token));
    EXPECT_EQ(page->navigations(), std::vector<std::string>{"https://x/a"});
    EXPECT_EQ(host->events().back(), "open https://x/a reveal=0");

    // Two calls but one recorded event: the call with a foreign token is ignored, so an outdated
    // attempt cannot wipe the mark of the current one.
    host->clearHoldPlaced(std::make_shared<int>(2));
    host->clearHoldPlaced(token);
    EXPECT_EQ(host->count("clearHoldPlaced"), 1);
}

}  // namespace
}  // namespace tarnbell
