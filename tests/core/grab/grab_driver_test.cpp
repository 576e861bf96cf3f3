/*
 * Runs whole grabs of a campsite through the driver against a scripted booking page, and checks
 * what they leave behind in the host's events and activity lines, the timer calls, the seen keys
 * and the page's own script log. The rig supplies page, host, timers and clock, so the seconds in
 * the expectations are readings of that clock. A grab polls the fill script until a state ends it,
 * the deadline passes, the page freezes or the attempt loses its token. The outcome then decides
 * whether the attempt is freed, handed to the user, or kept with a verified hold. Most
 * expectations compare whole ordered lists, so an extra or reordered step fails them too.
 */
#include "core/grab/grab_driver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/base/main_queue.h"
#include "core/grab/grab_scripts.h"
#include "core/model/seen_state.h"
#include "tests/core/grab/grab_rig.h"
#include "tests/support/scoped_main_queue.h"
#include "tests/support/thread_main_queue.h"

namespace tarnbell {
namespace {

using testing::GrabRig;
using testing::heldAnswer;
using testing::ScriptedSite;
using Strings = std::vector<std::string>;

// The label of the rig's default request. Tests that blank the label expect the check-in date, or
// "that find" when there is no date either.
const std::string WHAT = GrabRig::LABEL;

// Two refusals that must leave no trace, not even a log line. The first needs identity rather than
// equality of tokens.
TEST(GrabStart, AGrabForATokenNoLongerCurrentDoesNothingAtAll) {
    GrabRig rig;
    GrabRequest request = rig.request();
    request.expectedToken = std::make_shared<int>(1);  // equal, but not the same object
    rig.grab(request);

    // With both sides null, an identity check alone would match null with null, so this grab has
    // to be declined for having no attempt at all.
    rig.host->setCurrentToken(nullptr);
    rig.grab(rig.request());  // no expected token and no current attempt

    EXPECT_TRUE(rig.host->events().empty());
    EXPECT_TRUE(rig.host->logs().empty());
    EXPECT_TRUE(rig.timers->calls().empty());
    EXPECT_TRUE(rig.page->scripts().empty());
}

// The order matters: the timers of the previous attempt are cancelled and its hold mark cleared
// before dates are seeded and the page opens. A re-add continues an existing attempt, so it must
// skip that reset and keep its regrab count.
TEST(GrabStart, AFreshGrabResetsTheAttemptBeforeSeedingAndAReAddKeepsIt) {
    GrabRig rig;
    rig.site->answerFrom(1, "taken");
    // The seed answer and the accessible setting are both switched on so that each shows up as a
    // true flag in the fill script compared below.
    rig.host->setSeedAnswer(true);
    Settings settings;
    settings.accessibleOK = true;
    rig.host->setSettings(settings);
    ASSERT_TRUE(rig.grabAndWait(rig.request()));

    // The first four calls are the reset at the start. The closing "freeCurrent" belongs to the
    // "taken" outcome, which is why the re-add further down still shows that one call.
    EXPECT_EQ(rig.timers->calls(), (Strings{"cancelRegrab", "cancelExtend", "cancelExpiry",
                                            "resetRegrabCount", "freeCurrent"}));
    const Strings events = rig.host->events();
    ASSERT_GE(events.size(), 4u);
    // Only the first four events are compared, because those after them belong to polling and to
    // the reaction.
    EXPECT_EQ(Strings(events.begin(), events.begin() + 4),
              (Strings{"begin", "clearHoldPlaced", "seed",
                       std::string("open ") + GrabRig::URL + " reveal=1"}));
    // The campsite id, the dates and both flags reach the fill script.
    ASSERT_FALSE(rig.site->fillScripts().empty());
    EXPECT_EQ(rig.site->fillScripts().front(), rig.run([] {
        return GrabScripts::bookFill(GrabRig::CHECKIN, GrabRig::CHECKOUT, true, true, "77");
    }));
    EXPECT_EQ(rig.page->navigations(), Strings{GrabRig::URL});

    GrabRig again;
    again.site->answerFrom(1, "taken");
    GrabRequest readd = again.request();
    readd.regrab = true;
    ASSERT_TRUE(again.grabAndWait(readd));
    EXPECT_EQ(again.timers->calls(), Strings{"freeCurrent"});
    EXPECT_EQ(again.host->count("clearHoldPlaced"), 0);
    EXPECT_EQ(again.host->events().front(), "begin");
}

// A stay from July 4 to July 6 has two nights, and each gets its own seen key, 07-04 and 07-05.
// The check-out day gets none.
TEST(GrabStart, RemembersTheGrabAndMarksItsKeysSeen) {
    GrabRig rig;
    rig.site->answerFrom(1, "taken");
    // An older key is stored first to show that the grab adds to the seen set rather than
    // replacing it, and that it leaves the opened set alone.
    rig.run([] {
        SeenState::saveSeen(Strings{"232447|90|2025-08-01"});
        SeenState::markOpened(Strings{"232447|90|2025-08-01"});
    });
    ASSERT_TRUE(rig.grabAndWait(rig.request()));

    EXPECT_EQ(rig.host->activity().front(), "Grabbing " + WHAT);
    EXPECT_EQ(rig.host->lastGrab(),
              GrabFacts(WHAT, GrabRig::URL, GrabRig::CHECKIN, GrabRig::CHECKOUT, "12",
                        testing::ManualClock::START, "232447"));
    EXPECT_EQ(rig.run([] { return SeenState::loadSeen(); }),
              (std::set<std::string>{"232447|77|2025-07-04", "232447|77|2025-07-05",
                                     "232447|90|2025-08-01"}));
    EXPECT_EQ(rig.run([] { return SeenState::loadOpened(); }),
              std::set<std::string>{"232447|90|2025-08-01"});

    // A grab made without revealing the window must not mark the find as seen, so the set stays
    // empty even though the grab itself ran to its end.
    GrabRig hidden;
    hidden.site->answerFrom(1, "taken");
    GrabRequest request = hidden.request();
    request.reveal = false;
    ASSERT_TRUE(hidden.grabAndWait(request));
    EXPECT_TRUE(hidden.run([] { return SeenState::loadSeen(); }).empty());
}

// Each case breaks one precondition. The activity list holds just the explanation, without a
// "Grabbing" line, so these checks come before the grab is announced. Missing and empty text are
// mixed across the cases because both count as absent.
TEST(GrabStart, SaysWhyAGrabCannotStart) {
    struct Case {
        const char* what;
        std::function<void(GrabRig&, GrabRequest&)> setUp;
        Strings activity;
    } cases[] = {
        {"no booking page",
         [](GrabRig& rig, GrabRequest&) { rig.host->setPage(nullptr); },
         {"Couldn't open a booking window for " + WHAT + ". Grab it by hand."}},
        {"no address and no label",
         [](GrabRig&, GrabRequest& request) {
             request.url = std::nullopt;
             request.label = "";
         },
         {"Couldn't open a booking window for that find. Grab it by hand."}},
        {"no check-in",
         [](GrabRig&, GrabRequest& request) { request.checkin = ""; },
         {"No dates on " + WHAT + ", so there was nothing to fill in. Grab it by hand."}},
        {"no check-in and no label",
         [](GrabRig&, GrabRequest& request) {
             request.checkin = std::nullopt;
             request.label = std::nullopt;
         },
         {"No dates on that find, so there was nothing to fill in. Grab it by hand."}},
        {"window refused", [](GrabRig& rig, GrabRequest&) { rig.host->setShowRefused(true); }, {}},
    };
    for (const Case& c : cases) {
        GrabRig rig;
        GrabRequest request = rig.request();
        c.setUp(rig, request);
        // Uses the call that does not wait: a grab refused here records no "finish", so waiting
        // for one would fail.
        rig.grab(request);
        EXPECT_EQ(rig.host->activity(), c.activity) << c.what;
        // Every refusal still frees the attempt. A token left current would make the host look
        // busy with a grab that is not running.
        EXPECT_EQ(rig.timers->calls().back(), "freeCurrent") << c.what;
        EXPECT_EQ(rig.host->currentToken(), nullptr) << c.what;
        EXPECT_EQ(rig.host->count("finish"), 0) << c.what;
        EXPECT_EQ(rig.site->fillPolls(), 0) << c.what;
    }
}

// The plain deadline is 22 s. Nothing was clicked, so the attempt can be dropped: the page is
// dumped for diagnosis, the current token cleared, and the window shown to the user.
TEST(GrabDrive, GivesUpAtTheDeadlineAndFreesTheAttempt) {
    GrabRig rig;  // the fill script never answers; the page keeps changing
    ASSERT_TRUE(rig.grabAndWait(rig.request()));

    EXPECT_EQ(rig.host->activity(),
              (Strings{"Grabbing " + WHAT,
                       "Gave up \u00B7 " + WHAT + " \u00B7 22.0s. It's open in the window."}));
    EXPECT_EQ(rig.reactionEvents(), (Strings{"dump grab-gave-up", "clearCurrent", "reveal"}));
    EXPECT_EQ(rig.timers->calls().back(), "freeCurrent");
    EXPECT_EQ(rig.host->events().back(), "finish");
    // Every poll keeps the watch paused.
    EXPECT_GE(rig.host->heartbeats(), rig.site->fillPolls());
    // At one look every 0.03 s, 22 s gives about 733 polls. The bound of 700 leaves some slack
    // while still catching a loop that polls more slowly.
    EXPECT_GT(rig.site->fillPolls(), 700);
}

// The state strings come from the page script, so one the driver does not know must neither end
// the grab nor count as an error. It behaves like waiting, and the usual deadline of 22 s applies.
TEST(GrabDrive, AnUnknownStateKeepsPollingUntilTheDeadline) {
    GrabRig rig;
    rig.site->answerFrom(1, "some-new-state");
    GrabRequest request = rig.request();
    request.label = std::nullopt;  // named by its check-in
    ASSERT_TRUE(rig.grabAndWait(request));
    EXPECT_EQ(rig.host->activity(),
              (Strings{"Grabbing July 4, 2025",
                       "Gave up \u00B7 July 4, 2025 \u00B7 22.0s. It's open in the window."}));
}

// Once an add may be on its way to the cart, dropping the attempt could abandon a real hold. The
// end is therefore "handoff" instead of "clearCurrent", and it comes at 47 s because processing
// answers keep extending the deadline.
TEST(GrabDrive, AfterTheAddWasClickedAGrabThatGivesUpHandsTheWindowOver) {
    GrabRig rig;
    rig.site->answerFrom(5, "add-processing");
    ASSERT_TRUE(rig.grabAndWait(rig.request()));
    EXPECT_EQ(rig.host->activity().back(),
              "Gave up \u00B7 " + WHAT + " \u00B7 47.0s. It's open in the window.");
    EXPECT_EQ(rig.reactionEvents(), (Strings{"dump grab-gave-up", "handoff", "reveal"}));
    // "resetRegrabCount" is the last call of the start reset, so finding it at the end proves that
    // no timer call followed.
    EXPECT_EQ(rig.timers->calls().back(), "resetRegrabCount");  // nothing freed
}

// The poll loop alone, on the calling thread.
GrabOutcome driveAlone(GrabRig& rig, std::function<std::string()> snap, double* took) {
    // Runs inside the rig so that the clock read before and after is the one the drive sleeps on.
    // The result measures the loop without the start and reaction steps.
    return rig.run([&] {
        GrabDriver::DriveRequest request;
        request.page = rig.page;
        request.script = "fill()";
        request.what = WHAT;
        request.deadlineSeconds = GRAB_DEADLINE_SECONDS;
        request.stuckStates = GrabDriver::stuckStates();
        // Returning false means the state did not end the grab, so the drive can stop only through
        // its own limits.
        request.handle = [](const std::optional<std::string>&, bool, double) { return false; };
        request.tracePrefix = "grab";
        request.stallLabel = "grab-stuck";
        // A supplied snapshot function stands in for the page's own in the frozen check, which
        // lets a test count how often it is asked.
        request.snap = std::move(snap);
        request.token = rig.token;
        const double start = Clock::now();
        GrabOutcome outcome = rig.driver->drive(request);
        *took = Clock::now() - start;
        return outcome;
    });
}

// Each "add-processing" answer grants six seconds from that moment, up to a total of 47 s. One
// answer at 20 s ends the drive at 20 + 6 = 26 s, and answers until 30 s end it at 30 + 6 = 36 s.
// Without such an answer the deadline stays at 22 s.
TEST(GrabDrive, AddProcessingExtendsTheDeadlineUpToItsCap) {
    struct Case {
        const char* what;
        ScriptedSite::Fill fill;
        double endsAt;
    } cases[] = {
        {"no add in flight", [](int, double) { return std::nullopt; }, 22},
        {"processing from 20 s on",
         [](int, double elapsed) -> std::optional<std::string> {
             // The answers start just before the plain deadline of 22 s and then go on, so the
             // extension is renewed at each poll until the cap stops it at 47 s.
             if (elapsed >= 20) {
                 return "add-processing";
             }
             return "waiting";
         },
         47},
        {"one processing poll at 20 s",
         [seen = std::make_shared<bool>(false)](int, double elapsed) -> std::optional<std::string> {
             // The flag sits behind a shared pointer because the closure is copied into the site,
             // and all copies must agree that the single answer was already given.
             if (elapsed >= 20 && !*seen) {
                 *seen = true;
                 return "add-processing";
             }
             return "waiting";
         },
         26},
        {"processing throughout",
         [](int, double) -> std::optional<std::string> { return "add-processing"; }, 47},
        {"processing until 30 s",
         [](int, double elapsed) -> std::optional<std::string> {
             // The following "add-waiting" answers must not extend anything, otherwise the drive
             // would run past 36 s.
             if (elapsed < 30) {
                 return "add-processing";
             }
             return "add-waiting";
         },
         36},
    };
    for (const Case& c : cases) {
        GrabRig rig;
        rig.site->setFill(c.fill);
        double took = 0;
        EXPECT_EQ(driveAlone(rig, nullptr, &took), GrabOutcome::timeout()) << c.what;
        // The tolerance is a little more than one poll of 0.03 s, as the deadline is noticed at a
        // look and not between two looks.
        EXPECT_NEAR(took, c.endsAt, 0.05) << c.what;
    }
}

// The first snapshot is only the reference, and 200 repeats after it make the page frozen, hence
// 201. If snapshot 100 differs, number 101 differs from it again and becomes the new reference, so
// the end comes at 101 + 200 = 301.
TEST(GrabDrive, TwoHundredAndOneEqualSnapshotsEndTheDriveAsFrozen) {
    struct Case {
        const char* what;
        int movesAt;  // the snapshot (from 1) that differs; 0: none
        int snaps;
    } cases[] = {
        {"the same throughout", 0, GRAB_FROZEN_POLLS + 1},
        {"one different snapshot starts the count again", 100, 101 + GRAB_FROZEN_POLLS},
    };
    for (const Case& c : cases) {
        GrabRig rig;
        int snaps = 0;
        double took = 0;
        EXPECT_EQ(driveAlone(
                      rig,
                      [&snaps, &c] {
                          ++snaps;
                          return std::string(snaps == c.movesAt ? "moved" : "same");
                      },
                      &took),
                  GrabOutcome::frozen())
            << c.what;
        EXPECT_EQ(snaps, c.snaps) << c.what;
    }
    {
        // Freezing ends the grab after 200 pauses of 0.03 s, about 6 s and well before the
        // deadline. The message therefore names the cause instead of a duration.
        GrabRig rig;  // the whole grab: a page whose snapshot never changes
        rig.site->setSnapshot([](int) { return std::string(); });
        ASSERT_TRUE(rig.grabAndWait(rig.request()));
        EXPECT_EQ(rig.host->activity().back(), "Gave up \u00B7 " + WHAT +
                                                   " \u00B7 the page stopped responding. It's "
                                                   "open in the window.");
        EXPECT_EQ(rig.site->diagPolls(), GRAB_FROZEN_POLLS + 1);
        EXPECT_EQ(rig.reactionEvents(), (Strings{"dump grab-gave-up", "clearCurrent", "reveal"}));
    }
}

// Nine possible repeats must not flood the trace: polls 1 to 3 give no state, 4 to 6
// "checkin-loading" and 7 "taken", which makes three lines. Having no state is itself traced, as
// None.
TEST(GrabDrive, TracesEachChangeOfStateOnce) {
    GrabRig rig;
    rig.site->setFill([](int poll, double) -> std::optional<std::string> {
        if (poll <= 3) {
            return std::nullopt;
        }
        if (poll <= 6) {
            return "checkin-loading";
        }
        return "taken";
    });
    ASSERT_TRUE(rig.grabAndWait(rig.request()));
    EXPECT_EQ(rig.host->traces(),
              (Strings{"\u00B7 grab: \u2192 None", "\u00B7 grab: \u2192 'checkin-loading'",
                       "\u00B7 grab: \u2192 'taken'"}));
}

// A change signalled while a look is still running must not be lost, or the driver would sleep
// through it. It is also used up by one look, so the normal pause returns afterwards.
TEST(GrabDrive, APageChangeBringsTheNextLookAtOnceAndEachLookIsOneTripToThePage) {
    GrabRig rig;
    auto changes = std::make_shared<Signal>();
    rig.page->setChanges(changes);
    auto at = std::make_shared<std::vector<double>>();  // each look, seconds since the first
    rig.site->setFill([at, changes](int poll, double elapsed) -> std::optional<std::string> {
        at->push_back(elapsed);
        if (poll == 3) {
            changes->set();  // the page changed while it answered
        }
        return poll < 6 ? std::optional<std::string>("checkin-loading") : "taken";
    });
    ASSERT_TRUE(rig.grabAndWait(rig.request()));

    ASSERT_EQ(at->size(), 6u);
    // One gap per pair of neighbouring looks. The third is zero because the signal was set during
    // look 3, which makes look 4 follow at the same clock time.
    const double gaps[] = {GRAB_POLL_SECONDS, GRAB_POLL_SECONDS, 0, GRAB_POLL_SECONDS,
                           GRAB_POLL_SECONDS};
    for (size_t i = 1; i < at->size(); ++i) {
        EXPECT_NEAR((*at)[i] - (*at)[i - 1], gaps[i - 1], 1e-6) << "look " << i + 1;
    }
    // The snapshot for the frozen-page check comes with the state, in the same evaluation.
    EXPECT_EQ(rig.page->scripts().size(), 6u);
    EXPECT_EQ(rig.site->diagPolls(), 6);
}

// The clock is driven by the test and is not moved here, so a second look can come only from the
// signal and not from the pause running out.
TEST(GrabDrive, AChangeWhileTheDriverPausesEndsThePause) {
    GrabRig rig;
    rig.clock->setMode(testing::ManualClock::Mode::Driven);
    auto changes = std::make_shared<Signal>();
    rig.page->setChanges(changes);
    rig.site->answerFrom(2, "taken");
    rig.grab(rig.request());
    // The grab runs on its own thread. Waiting for it to sleep makes sure the change falls into
    // the pause and not into the first look, which the test above covers.
    rig.clock->waitForSleepers(1);  // the pause after the first look
    ASSERT_EQ(rig.site->fillPolls(), 1);
    const double pausedAt = rig.clock->now();

    changes->set();
    ASSERT_TRUE(rig.host->waitForFinishes(1));
    EXPECT_EQ(rig.site->fillPolls(), 2);
    EXPECT_EQ(rig.clock->now(), pausedAt);  // looked again before the pause was over
    EXPECT_EQ(rig.host->activity().back(),
              "Missed \u00B7 " + WHAT + " \u00B7 someone else reserved it 0.0s in.");
}

// The drive checks ownership and page again after each look. Poll 10 takes one of them away and
// still answers "waiting", and there must be no eleventh look.
TEST(GrabDrive, ALostTokenOrPageEndsTheDriveSilently) {
    struct Case {
        const char* what;
        std::function<void(GrabRig&)> lose;
    } cases[] = {
        {"another attempt took over",
         [](GrabRig& rig) { rig.host->setCurrentToken(std::make_shared<int>(2)); }},
        {"the booking window went away", [](GrabRig& rig) { rig.host->setPage(nullptr); }},
    };
    for (const Case& c : cases) {
        GrabRig rig;
        GrabRig* rigPtr = &rig;
        rig.site->setFill([rigPtr, &c](int poll, double) -> std::optional<std::string> {
            if (poll == 10) {
                c.lose(*rigPtr);
            }
            return "waiting";
        });
        ASSERT_TRUE(rig.grabAndWait(rig.request())) << c.what;
        EXPECT_EQ(rig.site->fillPolls(), 10) << c.what;
        EXPECT_EQ(rig.host->activity(), Strings{"Grabbing " + WHAT}) << c.what;
        EXPECT_EQ(rig.reactionEvents(), Strings{}) << c.what;
        // The attempt is not freed here, since the current token may already belong to another
        // grab, and freeing would cut that one off.
        EXPECT_EQ(rig.timers->calls().back(), "resetRegrabCount") << c.what;
    }
}

// An answer computed on a page that has since navigated says nothing about the new page. Had the
// "taken" of poll 3 been believed, the grab would have ended as missed. It is dropped, and poll 4
// ends the grab with "date-error".
TEST(GrabDrive, ANavigationRefusesTheOldGenerationsAnswer) {
    GrabRig rig;
    GrabRig* rigPtr = &rig;
    rig.site->setFill([rigPtr](int poll, double) -> std::optional<std::string> {
        if (poll == 3) {
            rigPtr->page->bumpGeneration();  // overtaken while it ran: reads as no state
            return "taken";
        }
        return poll > 3 ? std::optional<std::string>("date-error") : std::nullopt;
    });
    ASSERT_TRUE(rig.grabAndWait(rig.request()));
    EXPECT_EQ(rig.host->activity().back(), "Dates rejected \u00B7 " + WHAT);
}

// The dump is a diagnostic that does not end the grab. "add-waiting" holds for six seconds, about
// 200 polls, yet gives a single dump named after that state, and the later "taken" is still
// handled normally.
TEST(GrabDrive, StayingInStuckStatesDumpsThePageOnce) {
    GrabRig rig;
    rig.site->setFill([](int, double elapsed) -> std::optional<std::string> {
        if (elapsed < 1) {
            return "checkin-loading";
        }
        if (elapsed < 2) {
            return "waiting";
        }
        if (elapsed < 8) {
            return "add-waiting";
        }
        return "taken";
    });
    ASSERT_TRUE(rig.grabAndWait(rig.request()));
    EXPECT_EQ(rig.host->count("dump grab-stuck-add-waiting"), 1);
    EXPECT_EQ(rig.reactionEvents(),
              (Strings{"dump grab-stuck-add-waiting", "clearCurrent", "tryNext 12"}));

    GrabRig pending;  // the cart never answers: one dump, then the deadline and a hand-over
    pending.site->answerFrom(3, "cart-pending", "clicked-add");
    // The stuck dump and the one for giving up have different names, so both appear. An add was
    // clicked before the cart went quiet, so the window is handed over.
    ASSERT_TRUE(pending.grabAndWait(pending.request()));
    EXPECT_EQ(pending.reactionEvents(),
              (Strings{"dump grab-stuck-cart-pending", "dump grab-gave-up", "handoff", "reveal"}));
}

// The page's word "added" is not enough: the cart itself must confirm the hold for a full second
// before anything is announced. Polls 1 to 9 load, 10 to 19 report the click, and poll 20 starts
// the verification.
TEST(GrabAdded, VerifiesTheCartAtEveryPollForOneSecondThenKeepsTheHold) {
    GrabRig rig;
    rig.site->setFill([](int poll, double) -> std::optional<std::string> {
        if (poll < 10) {
            return "checkin-loading";
        }
        if (poll < 20) {
            return "clicked-add";
        }
        return "added";
    });
    ASSERT_TRUE(rig.grabAndWait(rig.request()));

    EXPECT_EQ(rig.site->cartPolls(), 34);  // every 0.03 s for 1 s
    EXPECT_EQ(rig.host->activity(), (Strings{"Grabbing " + WHAT, "In cart \u00B7 " + WHAT + " (1s)",
                                             "Review and pay in the window."}));
    const std::string url = GrabRig::URL;
    // Recording the hold comes first, as it can still be refused. Only then are the site
    // announced, the window shown and the nights marked as held.
    EXPECT_EQ(rig.reactionEvents(),
              (Strings{"recordHold", "carted 12|" + WHAT, "reveal",
                       "nightsHeld July 4, 2025|July 6, 2025|" + WHAT,
                       "ownCartClosure " + url + "|July 4, 2025|July 6, 2025"}));
    // No "freeCurrent" here: the attempt stays current as long as the hold lives, and the three
    // timers that look after it are started instead.
    EXPECT_EQ(rig.timers->calls(),
              (Strings{"cancelRegrab", "cancelExtend", "cancelExpiry", "resetRegrabCount",
                       "regrab " + WHAT, "extension " + WHAT, "expiry " + WHAT}));
    EXPECT_EQ(*rig.sounds, 1);
    ASSERT_EQ(rig.host->cartedSeconds().size(), 1u);
    // Poll 20 lies 19 pauses after the first, so the time is 19 x 0.03 = 0.57 s, shown as "1s".
    // The second spent on verification is not included.
    EXPECT_NEAR(rig.host->cartedSeconds()[0], 19 * GRAB_POLL_SECONDS, 1e-4);
    EXPECT_TRUE(rig.host->holdPlaced());
    // The load profile was read once, at the first "clicked-add".
    EXPECT_EQ(rig.site->count(GrabScripts::LOAD_PROFILE_PROBE), 1);
}

// The carted site names the campground the request carries, whole, whatever its label reads;
// a request without one is named by its label, as every other line names it.
TEST(GrabAdded, TheCartedSiteNamesTheRequestsCampgroundWhole) {
    for (const std::optional<std::string>& campground :
         {std::optional<std::string>("Upper Pines \u00B7 North \u00B7 site view"),
          std::optional<std::string>(), std::optional<std::string>("")}) {
        GrabRig rig;
        rig.site->setFill([](int poll, double) -> std::optional<std::string> {
            return poll < 5 ? "clicked-add" : "added";
        });
        GrabRequest request = rig.request();
        request.campground = campground;
        ASSERT_TRUE(rig.grabAndWait(request));
        const std::string named = campground && !campground->empty() ? *campground : WHAT;
        EXPECT_EQ(rig.host->count("carted 12|" + named), 1) << named;
    }
}

// Kept is the reading that expires first. 840 s seen at 0 s ends at 840, while 600 s seen at poll
// 10, 0.27 s in, ends at 600.27. The same 600 read again at 0.30 s would end later, so it does not
// replace the first.
TEST(GrabAdded, KeepsTheMostPessimisticCountdownSeen) {
    GrabRig rig;
    rig.site->answerFrom(1, "added");
    rig.site->setCart([](int poll) { return heldAnswer(poll < 10 ? 840 : 600); });
    ASSERT_TRUE(rig.grabAndWait(rig.request()));
    const std::optional<CartHoldObservation> seen = rig.host->recordedObservation();
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->remainingSeconds, 600);
    EXPECT_NEAR(seen->observedAt - testing::ManualClock::START, 9 * GRAB_POLL_SECONDS, 1e-4);

    GrabRig renewed;  // a countdown that rises was renewed: the newer reading counts
    renewed.site->answerFrom(1, "added");
    renewed.site->setCart([](int poll) { return heldAnswer(poll < 30 ? 500 : 899); });
    ASSERT_TRUE(renewed.grabAndWait(renewed.request()));
    ASSERT_TRUE(renewed.host->recordedObservation());
    EXPECT_EQ(renewed.host->recordedObservation()->remainingSeconds, 899);
}

// One bad reading among the 34 is enough to withhold the hold. The user then gets the window with
// no hold recorded, no sound and no hold timers, because a false "In cart" would be worse than
// asking for a look.
TEST(GrabAdded, AHoldNotSeenAtEveryPollIsHandedToTheUser) {
    const std::string unverified =
        "The requested cart item could not be verified. Review the campsite and dates in the "
        "booking window.";
    struct Case {
        const char* what;
        ScriptedSite::Cart cart;
    } cases[] = {
        {"missing at one poll",
         [](int poll) -> std::optional<JSONValue> {
             if (poll == 20) {
                 return JSONValue(JSONValue::Object{{"status", JSONValue("empty")}});
             }
             return heldAnswer(840);
         }},
        {"no answer at one poll",
         [](int poll) -> std::optional<JSONValue> {
             if (poll == 5) {
                 return std::nullopt;
             }
             return heldAnswer(840);
         }},
        {"countdown too long", [](int) { return std::optional<JSONValue>(heldAnswer(6000)); }},
        {"countdown zero", [](int) { return std::optional<JSONValue>(heldAnswer(0)); }},
        {"countdown not whole", [](int) { return std::optional<JSONValue>(heldAnswer(12.5)); }},
        {"countdown a flag", [](int) { return std::optional<JSONValue>(heldAnswer(true)); }},
        {"countdown as text", [](int) { return std::optional<JSONValue>(heldAnswer("840")); }},
        {"countdown runs out", [](int) { return std::optional<JSONValue>(heldAnswer(1)); }},
    };
    for (const Case& c : cases) {
        GrabRig rig;
        rig.site->answerFrom(1, "added");
        rig.site->setCart(c.cart);
        ASSERT_TRUE(rig.grabAndWait(rig.request())) << c.what;
        EXPECT_EQ(rig.host->activity(), (Strings{"Grabbing " + WHAT, unverified})) << c.what;
        EXPECT_EQ(rig.reactionEvents(), (Strings{"handoff", "reveal"})) << c.what;
        EXPECT_EQ(rig.timers->calls().back(), "resetRegrabCount") << c.what;
        EXPECT_EQ(*rig.sounds, 0) << c.what;
    }

    // The cart answer at poll 3 looks perfectly good, but the page navigated during it, so
    // verification stops there instead of running through all 34 polls.
    GrabRig moved;  // the page navigates during the verification
    GrabRig* movedPtr = &moved;
    moved.site->answerFrom(1, "added");
    moved.site->setCart([movedPtr](int poll) {
        if (poll == 3) {
            movedPtr->page->bumpGeneration();
        }
        return std::optional<JSONValue>(heldAnswer(840));
    });
    ASSERT_TRUE(moved.grabAndWait(moved.request()));
    EXPECT_EQ(moved.host->activity().back(), unverified);
    EXPECT_EQ(moved.site->cartPolls(), 3);
}

// The hook runs between a successful verification and the recording, the last moment at which the
// page can move. The host then refuses the hold, and the user reads a different message than for a
// failed verification.
TEST(GrabAdded, APageThatMovedBeforeTheHoldWasRecordedIsHandedOver) {
    GrabRig rig;
    rig.site->answerFrom(1, "added");
    GrabRig* rigPtr = &rig;
    rig.host->setBeforeRecord([rigPtr] { rigPtr->page->bumpGeneration(); });
    ASSERT_TRUE(rig.grabAndWait(rig.request()));
    EXPECT_EQ(rig.host->activity().back(),
              "The cart changed or its countdown expired during verification. Review it in the "
              "booking window.");
    EXPECT_EQ(rig.reactionEvents(), (Strings{"handoff", "reveal"}));
    EXPECT_EQ(rig.timers->calls().back(), "resetRegrabCount");
    EXPECT_FALSE(rig.host->holdPlaced());
}

// Both checkout settings are on, and the host's automatic switch decides between them: on gives
// rehearse=0, off gives rehearse=1. Either way the three hold timers must be started, and last of
// all.
TEST(GrabAdded, TheAutomaticCheckoutSwitchesNeverStopTheHoldKeeping) {
    for (bool automatic : {true, false}) {
        GrabRig rig;
        rig.site->answerFrom(1, "added");
        Settings settings;
        settings.autoCheckout = true;
        settings.autoCheckoutRehearsal = true;
        settings.silent = true;
        rig.host->setSettings(settings);
        rig.host->setAutomatic(automatic);
        ASSERT_TRUE(rig.grabAndWait(rig.request()));

        EXPECT_EQ(rig.host->count(std::string("crazy rehearse=") + (automatic ? "0" : "1")), 1);
        EXPECT_EQ(rig.host->activity().back(), "Review and pay in the window.");
        const Strings calls = rig.timers->calls();
        EXPECT_EQ(Strings(calls.end() - 3, calls.end()),
                  (Strings{"regrab " + WHAT, "extension " + WHAT, "expiry " + WHAT}));
        EXPECT_EQ(*rig.sounds, 0);  // silent
    }
}

// The check-in date replaces the empty label in the activity lines and for the regrab and expiry
// timers. The extension timer is handed the label as it is, so its entry ends in nothing.
TEST(GrabAdded, ALabelFreeGrabIsNamedByItsCheckIn) {
    GrabRig rig;
    rig.site->answerFrom(1, "added");
    GrabRequest request = rig.request();
    request.label = "";
    Settings settings;
    settings.verbose = true;
    rig.host->setSettings(settings);
    ASSERT_TRUE(rig.grabAndWait(request));
    EXPECT_EQ(rig.host->activity(),
              (Strings{"Grabbing July 4, 2025", "In cart \u00B7 July 4, 2025 (0s)",
                       "Review and pay in the window."}));
    EXPECT_EQ(rig.host->count("dump grab-added-order quiet"), 1);
    const Strings calls = rig.timers->calls();
    EXPECT_EQ(Strings(calls.end() - 3, calls.end()),
              (Strings{"regrab July 4, 2025", "extension ", "expiry July 4, 2025"}));
}

// Starting a grab must not block the main thread, because the drive needs that thread for each
// evaluation. The start call therefore returns while the grab goes on elsewhere, and the finish is
// awaited separately.
TEST(GrabThreads, AGrabStartedOnTheMainThreadDrivesThePageThroughIt) {
    auto main = std::make_shared<testing::ThreadMainQueue>();
    // Declared before the rig so that it is destroyed after it, and the queue stays installed
    // while the rig shuts down.
    testing::ScopedMainQueue installed(main);
    GrabRig rig;
    rig.site->setFill([](int poll, double) -> std::optional<std::string> {
        // The page lives on the main thread.
        EXPECT_TRUE(isMainThread());
        return poll < 5 ? "checkin-loading" : "added";
    });
    const GrabRequest request = rig.request();
    ASSERT_TRUE(runOnMainAndWait(rig.context->bindMain([&] { rig.driver->grabHold(request); })));
    ASSERT_TRUE(rig.host->waitForFinishes(1));
    EXPECT_EQ(rig.host->activity().at(1), "In cart \u00B7 " + WHAT + " (0s)");
    // Asked on the main thread itself, the page answers nothing at once instead of waiting.
    std::optional<JSONValue> onMain;
    runOnMainAndWait([&] { onMain = rig.page->evaluate("fill()"); });
    EXPECT_EQ(onMain, std::nullopt);
}

// The timers hold a closure that starts a re-add. It must not keep the driver alive, otherwise
// driver and timers could hold on to each other.
TEST(GrabThreads, TheTimersReAddThroughTheDriverWhileItLives) {
    GrabRig rig;
    rig.site->answerFrom(1, "taken");
    EXPECT_EQ(rig.timers->host(), rig.host);
    HoldTimerControl::RegrabAttempt readd = rig.timers->regrabAttempt();
    ASSERT_TRUE(readd);
    rig.run([&] {
        readd(rig.token, GrabRig::URL, GrabRig::CHECKIN, GrabRig::CHECKOUT, std::nullopt, "Pines");
    });
    ASSERT_TRUE(rig.host->waitForFinishes(1));
    EXPECT_EQ(rig.host->events().front(), "begin");
    EXPECT_EQ(rig.host->count(std::string("open ") + GrabRig::URL + " reveal=1"), 1);
    // The closure marks its request as a re-add, so the hold mark is left alone just as in the
    // direct re-add test.
    EXPECT_EQ(rig.host->count("clearHoldPlaced"), 0);
    EXPECT_EQ(rig.host->activity().front(), "Grabbing Pines");
    EXPECT_EQ(rig.host->lastGrab()->site, "");

    // Once the driver is gone (its last grab thread has let go of it), the closure does nothing.
    std::weak_ptr<GrabDriver> gone = rig.driver;
    rig.driver.reset();
    // The grab thread may keep its reference briefly after reporting the finish, so the test waits
    // up to about five seconds for the driver to go.
    for (int i = 0; i < 5000 && !gone.expired(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(gone.expired());
    // The "taken" grab freed the attempt. Making the token current again ensures that the missing
    // driver, and not a lost token, is what stops the second call.
    rig.host->setCurrentToken(rig.token);
    rig.run(
        [&] { readd(rig.token, GrabRig::URL, GrabRig::CHECKIN, std::nullopt, std::nullopt, "x"); });
    EXPECT_EQ(rig.host->count("begin"), 1);
}

// Covers the small text helpers. A seed pair needs two readable dates with at least one night
// between them, and surrounding blanks are trimmed first.
TEST(GrabDriverTexts, DatesAndSeconds) {
    EXPECT_EQ(GrabDriver::seedPair("July 4, 2025", " July 6, 2025\n"),
              std::make_pair(std::string("07/04/2025"), std::string("07/06/2025")));
    EXPECT_EQ(GrabDriver::seedPair("July 6, 2025", "July 6, 2025"), std::nullopt);
    EXPECT_EQ(GrabDriver::seedPair("July 4, 2025", std::nullopt), std::nullopt);
    EXPECT_EQ(GrabDriver::seedPair("July 4 2025", "July 6, 2025"), std::nullopt);
    EXPECT_EQ(GrabDriver::dayText(Day(2025, 7, 4)), "Fri Jul 4");
    EXPECT_EQ(GrabDriver::secs1(22.04), "22.0");
    // The binary value of 0.05 lies slightly above the decimal one, so it rounds up to 0.1.
    // Negative zero keeps its sign.
    EXPECT_EQ(GrabDriver::secs1(0.05), "0.1");
    EXPECT_EQ(GrabDriver::secs1(-0.0), "-0.0");
    EXPECT_EQ(GrabDriver::orElse("", "b"), "b");
    EXPECT_EQ(GrabDriver::orElse(std::nullopt, "b"), "b");
    EXPECT_EQ(GrabDriver::orElse("a", "b"), "a");
}

}  // namespace
}  // namespace tarnbell
