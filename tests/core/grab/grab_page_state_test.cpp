/*
 * Drives whole grabs against a scripted booking page and checks what each page state makes the
 * driver log, trigger and free. A test scripts the fill answers by poll number, starts the grab in
 * the rig's run context and waits for the attempt to finish before it reads the recorded activity,
 * events and counters. The site's poll counter runs on through retries and second grabs on the
 * same rig, so scripts count polls for the whole test, not for one pass. Time comes from a manual
 * clock, which makes the elapsed seconds in the messages exact.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/grab/grab_driver.h"
#include "core/grab/grab_scripts.h"
#include "core/model/accessible_sites.h"
#include "core/service/rate_limiter.h"
#include "tests/core/grab/grab_rig.h"

namespace tarnbell {
namespace {

using testing::GrabRig;
using Strings = std::vector<std::string>;

// Built from a constexpr pointer, so it does not depend on the initialisation order of other
// files, and it is ready before a test body uses it.
const std::string WHAT = GrabRig::LABEL;

// Each final state's line and what follows it; the state arrives at poll 50, 1.47 s in.
TEST(GrabPageStates, EachFinalStateSaysWhatHappenedAndEndsTheAttempt) {
    const std::string url = GrabRig::URL;
    struct Case {
        const char* state;
        std::string line;
        // Compared in exact order, because the order differs by state: the accessibility prompt
        // reveals the window before the handoff, while a changed page or a cart mismatch hands off
        // first. The last entry also decides below whether the attempt counts as freed, so a case
        // must list at least one event.
        Strings events;
        int sounds = 0;
    } cases[] = {
        {"accessibility-hold",
         "This is an accessible site, reserved for people who need it. Recreation.gov is asking "
         "you to confirm you qualify \u2014 that is yours to answer, so it is over to you in the "
         "booking window.",
         {"reveal", "handoff"},
         1},
        {"page-changed",
         "The booking page changed. Review it in the window before continuing.",
         {"handoff", "reveal"}},
        {"cart-mismatch",
         "The cart shows different dates. Review it in the booking window before continuing.",
         {"handoff", "reveal"}},
        {"taken",
         "Missed \u00B7 " + WHAT + " \u00B7 someone else reserved it 1.5s in.",
         {"clearCurrent", "tryNext 12"}},
        {"captcha",
         "Security check on " + WHAT +
             ". Everything is paused for 45 minutes so it can settle. Finish this one by hand in "
             "the window.",
         {"dump grab-captcha", "reveal", "clearCurrent"}},
        {"range-broken",
         "Couldn't set the dates on " + WHAT +
             ". The calendar kept resetting. It's open in the window.",
         {"dump grab-range-broken", "reveal", "clearCurrent"}},
        {"date-error",
         "Dates rejected \u00B7 " + WHAT,
         {"dump grab-date-error", "reveal", "clearCurrent"}},
        {"checkout-blocked",
         "Skipped \u00B7 " + WHAT + " \u00B7 checkout night booked",
         {"clearCurrent", "tryNext 12"}},
        {"checkin-gone",
         "Missed \u00B7 " + WHAT + " \u00B7 taken just before us",
         {"clearCurrent", "tryNext 12"}},
        {"checkin-stuck",
         "Stuck \u00B7 " + WHAT + " \u00B7 page won't take the click",
         {"dump grab-checkin-stuck", "reveal", "clearCurrent"}},
        {"need-login",
         "Signed out \u00B7 " + WHAT +
             ". Recreation.gov asked for a login, so the cart never took it. Sign in and grab it "
             "in the window.",
         {"dump grab-need-login", "reveal", "clearCurrent"}},
        {"add-refused-conflict",
         "Can't add " + WHAT +
             ". Recreation.gov reports an overlapping cart item or reservation for these dates. "
             "Review the account in the booking window.",
         {"dump grab-refused-conflict",
          "refused 232447|July 4, 2025|July 6, 2025|an overlapping cart item or reservation",
          "reveal", "clearCurrent"}},
        // An error the fill script has no name for: here the page kept none of the site's words.
        {"add-error",
         "Not added \u00B7 " + WHAT + " \u00B7 Recreation.gov refused the add.",
         {"dump grab-add-error", "reveal", "clearCurrent"}},
    };
    for (const Case& c : cases) {
        // A new rig per case keeps poll counts, events, sounds and the current token from leaking
        // into the next state.
        GrabRig rig;
        rig.site->answerFrom(50, c.state);
        // A timeout here leaves the whole test, because the checks below would read a recording
        // that is still being written.
        ASSERT_TRUE(rig.grabAndWait(rig.request())) << c.state;
        // Exactly two lines: the 49 "checkin-loading" polls before the final state must not log
        // anything themselves.
        EXPECT_EQ(rig.host->activity(), (Strings{"Grabbing " + WHAT, c.line})) << c.state;
        EXPECT_EQ(rig.reactionEvents(), c.events) << c.state;
        EXPECT_EQ(rig.host->events().back(), "finish") << c.state;
        // Polling has to stop on the very poll that brings the final state. Fifty polls have 49
        // gaps of 0.03 s between them, which is the 1.47 s that the "taken" line rounds to 1.5s.
        EXPECT_EQ(rig.site->fillPolls(), 50) << c.state;
        EXPECT_EQ(*rig.sounds, c.sounds) << c.state;
        // Trying the next site and clearing the current one both give up the token. The states
        // that end in a handoff or a reveal keep it, since the user carries on with that same
        // attempt in the window.
        const bool freed = c.events.back() == "clearCurrent" || c.events.back() == "tryNext 12";
        EXPECT_EQ(rig.host->currentToken() == nullptr, freed) << c.state;
        // A freed attempt tells the user its line; the log alone reaches nobody.
        EXPECT_EQ(rig.host->told(), freed ? Strings{c.line} : Strings{}) << c.state;
    }
}

TEST(GrabPageStates, ProgressStatesKeepPolling) {
    for (const char* state :
         {"checkin-loading", "seed-ready", "seed-wrong-dates", "seed-lost", "picked-checkin",
          "confirming-checkin", "settling", "no-checkout-cell", "picked-checkout", "waiting",
          "clicked-add", "add-waiting", "no-dates-yet", "seed-waiting", "accessibility-proceed",
          "cart-pending"}) {
        GrabRig rig;
        // Polls 1 to 39 return the progress state and poll 40 returns "taken". A state wrongly
        // treated as final would end the grab at poll 1 and fail the count below. The 39 gaps of
        // 0.03 s make 1.17 s, logged as 1.2s.
        rig.site->setFill([state](int poll, double) -> std::optional<std::string> {
            return poll < 40 ? state : "taken";
        });
        ASSERT_TRUE(rig.grabAndWait(rig.request())) << state;
        EXPECT_EQ(rig.site->fillPolls(), 40) << state;
        // Only the last line is compared, because a progress state may log a line of its own, as
        // "accessibility-proceed" does.
        EXPECT_EQ(rig.host->activity().back(),
                  "Missed \u00B7 " + WHAT + " \u00B7 someone else reserved it 1.2s in.")
            << state;
    }
}

TEST(GrabPageStates, ASecurityCheckStandsEveryLimiterDownFor45Minutes) {
    GrabRig rig;
    rig.site->answerFrom(10, "captcha");
    // Limiters are read through rig.run so that the lookup happens in the rig's run context, the
    // one the grab is started in. The zero reading proves that the later cool-down comes from this
    // grab.
    const auto before = rig.run([] { return Limiters::rec()->coolingDown(); });
    EXPECT_EQ(before, 0);
    ASSERT_TRUE(rig.grabAndWait(rig.request()));
    rig.run([] {
        for (const auto& limiter : Limiters::all()) {
            // The half-second tolerance allows for clock time that passes between the stand-down
            // and this reading.
            EXPECT_NEAR(limiter->coolingDown(), SECURITY_CHECK_STAND_DOWN_SECONDS, 0.5);
        }
        EXPECT_TRUE(Limiters::anyCoolingDown());
    });
    // Pins the constant to 45 times 60 seconds, so that it cannot drift from the "45 minutes"
    // written out in the captcha message.
    EXPECT_EQ(SECURITY_CHECK_STAND_DOWN_SECONDS, 2700);
}

TEST(GrabPageStates, AnAccessibleSitePromptTeachesTheSite) {
    GrabRig rig;
    rig.site->answerFrom(3, "accessibility-hold");
    Settings settings;
    // The same state plays one sound under the default settings, as the table of final states
    // expects; with silent on, the count at the end has to stay zero.
    settings.silent = true;
    rig.host->setSettings(settings);
    // Checked before the grab as well, so that the later true can only come from the prompt. "77"
    // is the campsite number at the end of the rig's URL, not the "12" of the label.
    EXPECT_FALSE(rig.run([] { return AccessibleSites::isLearned("77"); }));
    ASSERT_TRUE(rig.grabAndWait(rig.request()));
    EXPECT_TRUE(rig.run([] { return AccessibleSites::isLearned("77"); }));
    EXPECT_EQ(*rig.sounds, 0);
}

TEST(GrabPageStates, AClearedAccessibilityPromptIsToldOncePerChange) {
    GrabRig rig;
    // Polls 1 to 5 and 9 to 10 report the cleared prompt, 6 to 8 and 11 report loading, and 12
    // ends the grab. Seven polls carry the state, but it is entered only twice, so two lines are
    // expected.
    rig.site->setFill([](int poll, double) -> std::optional<std::string> {
        if (poll <= 5 || (poll >= 9 && poll <= 10)) {
            return "accessibility-proceed";
        }
        return poll < 12 ? "checkin-loading" : "checkin-gone";
    });
    ASSERT_TRUE(rig.grabAndWait(rig.request()));
    const std::string cleared =
        "Accessible site. Cleared Recreation.gov's eligibility prompt, because you have turned "
        "that on in Settings.";
    EXPECT_EQ(rig.host->activity(),
              (Strings{"Grabbing " + WHAT, cleared, cleared,
                       "Missed \u00B7 " + WHAT + " \u00B7 taken just before us"}));
}

TEST(GrabPageStates, TheLoadProfileIsReadOncePerGrab) {
    GrabRig rig;
    Settings settings;
    settings.verbose = true;
    rig.host->setSettings(settings);
    // The add is seen as clicked in polls 1 to 3 and again in 7 to 8, with "add-processing"
    // between them. Returning to "clicked-add" must not run the probe or write the quiet dump a
    // second time.
    rig.site->setFill([](int poll, double) -> std::optional<std::string> {
        if (poll <= 3) {
            return "clicked-add";
        }
        if (poll <= 6) {
            return "add-processing";
        }
        if (poll <= 8) {
            return "clicked-add";
        }
        return "taken";
    });
    ASSERT_TRUE(rig.grabAndWait(rig.request()));
    EXPECT_EQ(rig.site->count(GrabScripts::LOAD_PROFILE_PROBE), 1);
    EXPECT_EQ(rig.host->count("dump grab-added-campsite quiet"), 1);
}

TEST(GrabPageStates, AConflictWithOurOwnHoldNamesThatHold) {
    GrabRig rig;
    GrabRig* rigPtr = &rig;
    // The callback runs on the polling thread while the site's mutex is held, so it may touch the
    // host but must not call back into the site, which would lock the same mutex twice. Placing
    // the hold before the answer is returned means that the driver finds it when it handles the
    // refusal.
    rig.site->setFill([rigPtr](int poll, double) -> std::optional<std::string> {
        if (poll == 5) {
            // Our own hold on an overlapping stay is placed while this grab runs.
            rigPtr->host->setHoldPlaced(true, testing::ManualClock::START);
            // The stay of July 5 to 7 covers the nights of the 5th and 6th, and the grab wants the
            // 4th and 5th, so they share one night. Without such a hold the refusal gets the
            // general wording about an overlapping cart item or reservation.
            rigPtr->host->setLastGrab(GrabFacts("North Pines \u00B7 Site 3", "u", "July 5, 2025",
                                                "July 7, 2025", "3", 1, "232447"));
        }
        return poll < 5 ? "waiting" : "add-refused-conflict";
    });
    ASSERT_TRUE(rig.grabAndWait(rig.request()));
    EXPECT_EQ(rig.host->activity().back(),
              "Can't add " + WHAT +
                  ". This app is already holding North Pines \u00B7 Site 3 for the same night, and "
                  "one site per night is the limit. Pay or release that hold first.");
    EXPECT_EQ(rig.host->count("refused 232447|July 4, 2025|July 6, 2025|North Pines \u00B7 Site 3"),
              1);
}

TEST(GrabPageStates, ASignInRequestIsRepairedAndRetriedOnce) {
    GrabRig rig;
    // The retry goes on at poll 6, which is past 5, so its first answer is "need-login" again.
    // That second refusal has to end the attempt rather than start another repair.
    rig.site->answerFrom(5, "need-login");
    auto repairs = std::make_shared<std::atomic<int>>(0);
    auto beatsDuringRepair = std::make_shared<std::atomic<int>>(0);
    // The host keeps the repair callback, so a shared pointer captured in it would make the host
    // own itself and never be released.
    std::weak_ptr<testing::RecordingGrabHost> weakHost = rig.host;
    rig.host->setSessionRepair([repairs, beatsDuringRepair, weakHost] {
        repairs->fetch_add(1);
        // The heartbeat thread keeps the watch paused while the sign-in runs.
        auto host = weakHost.lock();
        const int start = host->heartbeats();
        // Waits in real time for two more heartbeats, giving up after 5000 sleeps of a
        // millisecond, so a missing heartbeat fails the check below instead of hanging the test.
        for (int i = 0; i < 5000 && host->heartbeats() < start + 2; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        beatsDuringRepair->store(host->heartbeats() - start);
    });
    // The retry's thread ends the attempt; the repaired one hands it on without ending it.
    ASSERT_TRUE(rig.grabAndWait(rig.request(), 1));

    EXPECT_EQ(*repairs, 1);
    EXPECT_GE(*beatsDuringRepair, 2);
    EXPECT_EQ(rig.site->count(GrabScripts::FILL_STATE_RESET), 1);
    EXPECT_EQ(rig.driver->grabLoginRetries(), 1);
    EXPECT_EQ(rig.host->activity(),
              (Strings{"Grabbing " + WHAT, "Signed out. Signing in and retrying\u2026",
                       "Grabbing " + WHAT,
                       "Signed out \u00B7 " + WHAT +
                           ". Recreation.gov asked for a login, so the cart never took it. Sign "
                           "in and grab it in the window."}));
    // The retry is a re-add of the same attempt: begun again, nothing reset.
    EXPECT_EQ(rig.host->count("begin"), 2);
    EXPECT_EQ(rig.host->count("clearHoldPlaced"), 1);
    EXPECT_EQ(rig.host->count(std::string("open ") + GrabRig::URL + " reveal=1"), 2);
    EXPECT_EQ(rig.timers->calls(), (Strings{"cancelRegrab", "cancelExtend", "cancelExpiry",
                                            "resetRegrabCount", "freeCurrent"}));

    // A fresh grab starts with its retry unspent.
    rig.host->setCurrentToken(rig.token);
    rig.site->answerFrom(1, "taken");
    // The host's count of finishes includes the one from the grab above, hence 2 for a single new
    // grab. Since every poll is now at least 1, "taken" comes back at once.
    ASSERT_TRUE(rig.grabAndWait(rig.request(), 2));
    EXPECT_EQ(rig.driver->grabLoginRetries(), 0);
}

// The window shows an opening as in the cart flow from the attempt's start to its end: a sign-in
// repair in the middle hands the attempt to its retry, which alone ends it, after the hold.
TEST(GrabPageStates, ASignInRepairKeepsTheAttemptGoingUntilItsRetryEnds) {
    GrabRig rig;
    // Poll 5 asks for the sign-in, and the retry sees "added" from its first poll, number 6.
    rig.site->setFill([](int poll, double) -> std::optional<std::string> {
        return poll < 5 ? "checkin-loading" : poll == 5 ? "need-login" : "added";
    });
    rig.host->setSessionRepair([] {});
    ASSERT_TRUE(rig.grabAndWait(rig.request(), 1));

    const Strings events = rig.host->events();
    const auto hold = std::find(events.begin(), events.end(), "recordHold");
    // Both positions come from one copy of the events and can therefore be compared. A missing
    // "finish" would also lie beyond the hold, which is why the count of exactly one is checked
    // too.
    const auto finish = std::find(events.begin(), events.end(), "finish");
    ASSERT_NE(hold, events.end()) << "the retry did not hold the site";
    EXPECT_GT(finish, hold) << "the attempt was ended before its retry held the site";
    EXPECT_EQ(rig.host->count("finish"), 1);
    EXPECT_EQ(std::count(events.begin(), hold, "begin"), 2);
}

TEST(GrabPageStates, ASignInThatLosesTheAttemptIsNotRetried) {
    GrabRig rig;
    rig.site->answerFrom(2, "need-login");
    GrabRig* rigPtr = &rig;
    // Drops the token while the sign-in is running, as if the attempt had been given up meanwhile.
    // The driver has to look at the token again after the repair: no second "begin", no retry
    // counted, yet the attempt still finishes.
    rig.host->setSessionRepair([rigPtr] { rigPtr->host->setCurrentToken(nullptr); });
    ASSERT_TRUE(rig.grabAndWait(rig.request()));
    EXPECT_EQ(rig.host->activity(),
              (Strings{"Grabbing " + WHAT, "Signed out. Signing in and retrying\u2026"}));
    EXPECT_EQ(rig.host->count("begin"), 1);
    EXPECT_EQ(rig.driver->grabLoginRetries(), 0);
}

}  // namespace
}  // namespace tarnbell
