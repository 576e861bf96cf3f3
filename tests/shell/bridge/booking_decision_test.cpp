// The booking decision's rules against a hub stand-in: which batch is grabbed, kept as backups,
// only warmed or dropped, the gates checked again under the booking lock, the notes with their
// throttles, the next backup after a taken site, the warm-up, the held-nights reminder and the
// own-cart closures.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/model/accessible_sites.h"
#include "core/model/session_watching.h"
#include "core/openings/opening_cards.h"
#include "shell/bridge/booking_decision.h"
#include "shell/bridge/booking_ownership.h"
#include "tests/shell/bridge/hub_fixture.h"
#include "tests/support/manual_clock.h"

namespace tarnbell {
namespace {

using testing::ManualClock;

// Feeds batches of openings to a booking decision and compares what it makes its host do, along
// with the backups left in the pool. Bench joins the decision to a fake host, the held nights, the
// pool and a driven clock; the host answers from plain fields and records the effects. A grab
// leaves its attempt current in the host, so a test that wants another grab must clear it first.
// Work that depends on time goes through Bench::run, which makes the driven clock the current one.
// The last test sends openings through the real hub with a stub session watcher.
constexpr double T0 = ManualClock::START;

// The hub as the decision sees it, with every effect recorded.
struct FakeHost : BookingDecisionHost {
    // This is the real booking state, not a fake, so the lock, the revoked authorizations and the
    // quitting mark behave in these tests as they do in the program.
    BookingState state;
    // The values in braces below stand for current, automatic, handed to the user, and the time it
    // was fired. A default Attempt means that no booking is under way.
    Attempt attempt;
    // The watcher's last state; none without a watcher or during an account change.
    std::optional<AuthState> session = AuthState::signedIn;
    // What the page shows when read at once; a signed-in reading is announced unless told not.
    AuthState reading = AuthState::unknown;
    bool announces = true;
    // Runs after the session was updated and before the reading is returned, so it can make the
    // announced state differ from the reading the decision receives.
    std::function<void(FakeHost&)> afterReading;
    int reads = 0;
    int nudges = 0;
    bool hasSide = true;
    // When false, tellWatch refuses the line and records nothing, as if no watch were there to
    // take it.
    bool watchHeld = true;
    // Armed from the start, so a case has to mention autoOpen only when it wants it off.
    Settings settings = [] {
        Settings s;
        s.autoOpen = true;
        return s;
    }();
    // Changes the world between the first look and the one under the lock: a decision reads
    // the settings twice before it takes the lock (armed, then accessible sites) and once under it.
    int settingsReads = 0;
    std::function<void(FakeHost&)> betweenGateAndLock;

    // Each note adds one entry here and one to noteKinds, so the same index in both belongs to the
    // same note. A test that clears this list alone breaks that pairing.
    std::vector<std::string> notes;
    std::vector<LogKind> noteKinds;
    std::vector<std::string> watchLines;
    std::vector<std::string> warmed;
    std::vector<std::string> windowLines;
    std::vector<GrabRequest> grabs;
    std::vector<Card> begun;

    // The Held argument is the caller's proof that it has the booking lock; the fake takes it on
    // trust and does not look at it.
    Attempt attemptLocked(const BookingState::Held&) override { return attempt; }
    // A null token means that nothing can own the attempt, and then neither the card nor the
    // current attempt is recorded. Otherwise the new attempt is fired at the present clock time,
    // which makes it young for the batches that follow.
    AttemptToken beginAutomaticAttemptLocked(const BookingState::Held&, const Card& card) override {
        if (!hasSide) {
            return nullptr;
        }
        begun.push_back(card);
        attempt = Attempt{true, true, false, Clock::now()};
        return std::make_shared<int>(static_cast<int>(begun.size()));
    }
    // Unknown and absent both compare unequal to signedIn, so a confirmed sign-in is the one state
    // that counts as ready.
    bool sessionReady() override { return session == AuthState::signedIn; }
    std::optional<AuthState> sessionState() override { return session; }
    AuthState readSessionNow() override {
        ++reads;
        // A signed-out or unknown reading leaves the session as it was. That lets a test tell what
        // the page showed from what the watcher has confirmed.
        if (reading == AuthState::signedIn && announces) {
            session = reading;
        }
        if (afterReading) {
            afterReading(*this);
        }
        return reading;
    }
    void nudgeSession() override { ++nudges; }
    void tellWindow(const std::string& text) override { windowLines.push_back(text); }
    Settings settingsInForce() override {
        // The hook runs before this second read returns, so the read already sees the changed
        // settings. It cannot wait for the third read, because the decision has the booking lock
        // by then and a hook such as revokeAuthorizations takes that lock itself.
        if (++settingsReads == 2 && betweenGateAndLock) {
            betweenGateAndLock(*this);
        }
        return settings;
    }
    void revokeAuthorizations() {
        const BookingState::Held held = state.hold();
        state.revokeAuthorizations(held);
    }
    // The result tells the decision whether a watch took the line.
    bool tellWatch(const std::string& text, LogKind) override {
        if (watchHeld) {
            watchLines.push_back(text);
        }
        return watchHeld;
    }
    void note(const std::string& text, LogKind kind) override {
        notes.push_back(text);
        noteKinds.push_back(kind);
    }
    void loadHidden(const std::string& url) override { warmed.push_back(url); }
    void startGrab(const GrabRequest& request) override { grabs.push_back(request); }

    // A grab without a site shows as a question mark, so the list keeps one entry for each grab
    // and a missing site fails the comparison.
    std::vector<std::string> grabbedSites() const {
        std::vector<std::string> out;
        for (const GrabRequest& g : grabs) {
            out.push_back(g.site.value_or("?"));
        }
        return out;
    }
};

// An opening at Lower Pines: the campsite id is 70000 + site, two nights from the given day of
// June 2030.
Card opening(int site, int firstDay = 14, int nights = 2) {
    Card c;
    c.campground = "Lower Pines";
    c.campgroundID = "232447";
    c.site = std::to_string(site);
    c.loop = "Loop A";
    c.nights = nights;
    // The number at the end is the campsite id that AccessibleSites learns, so site 2 is known
    // there as 70002.
    c.url = "https://www.recreation.gov/camping/campsites/" + std::to_string(70000 + site);
    // One key is made for each night, and the check-out day gets none: opening(1) has keys for
    // June 14 and 15 and checks out on June 16. Days are not padded with a zero, so firstDay
    // should be 10 or later, and the stay must end within June.
    for (int d = firstDay; d < firstDay + nights; ++d) {
        c.keys.push_back("232447|" + std::to_string(site) + "|2030-06-" + std::to_string(d));
    }
    c.checkin = "June " + std::to_string(firstDay) + ", 2030";
    c.checkout = "June " + std::to_string(firstDay + nights) + ", 2030";
    c.when = "Jun " + std::to_string(firstDay) + " \u2192 Jun " + std::to_string(firstDay + nights);
    return c;
}

std::vector<std::string> sitesOf(const std::vector<Card>& cards) {
    std::vector<std::string> out;
    for (const Card& c : cards) {
        out.push_back(c.site);
    }
    return out;
}

// A decision over the fake host, on a clock the test drives.
struct Bench {
    std::shared_ptr<ManualClock> clock = ManualClock::make(T0, ManualClock::Mode::Driven);
    FakeHost host;
    NightsHeld nightsHeld;
    ChainPool pool;
    // Must stay the last member: it is built from the host, its state, the held nights and the
    // pool, and members are constructed in the order they are declared.
    BookingDecision decision{host, host.state, nightsHeld, pool};

    // Runs the body with the bench's clock in force, so Clock::now() in it and in what it calls
    // gives the driven time, and passes the body's result through.
    template <typename F>
    decltype(auto) run(F&& body) {
        return clock->run(std::forward<F>(body));
    }
    void found(const std::vector<Card>& cards) {
        run([&] { decision.foundOpenings(cards); });
    }
    // Draining empties the pool, so a second call without a new batch finds nothing; ask once for
    // each expectation.
    std::vector<std::string> drainedSites() {
        return run([&] { return sitesOf(pool.drain(Clock::now())); });
    }
};

const std::string WAITING_NOTE_TAIL = " \u00B7 window busy with your current hold.";

TEST(BookingDecision, EachBatchIsGrabbedKeptAsBackupsWarmedOrDropped) {
    struct Case {
        const char* name;
        std::function<void(Bench&)> setup;
        std::vector<Card> batch;
        std::vector<std::string> grabbed;  // sites handed to the grab driver
        std::vector<std::string> warmed;
        std::vector<std::string> pool;  // backup sites afterwards
        std::vector<std::string> notes;
    };
    // These three have the same nights and differ only in site, so covering the nights of one
    // covers them all. The case that needs a free opening beside a held one therefore moves it to
    // June 20.
    const Card a = opening(1), b = opening(2), c = opening(3);
    const std::string labelA = cardLabel(a);
    const std::vector<Case> cases = {
        {"signed in and armed: the first opening is grabbed, the rest wait as backups",
         [](Bench&) {},
         {a, b, c},
         {"1"},
         {},
         {"2", "3"},
         {"Found 3 openings \u2014 grabbing site 1 now, site 2, site 3 waiting as backup."}},
        {"a single candidate: no found note, the pool is emptied, the grab starts",
         [&](Bench& x) { x.run([&] { x.pool.fill({c}, Clock::now()); }); },
         {a},
         {"1"},
         {},
         {},
         {}},
        {"cards with the same night keys are not each other's backup",
         [](Bench&) {},
         {a, a},
         {"1"},
         {},
         {},
         {}},
        {"signed out: nothing, not even a warm-up",
         [](Bench& x) {
             x.host.session = AuthState::signedOut;
             // Off on purpose: an unarmed batch is warmed when the user is signed in, so an empty
             // warm-up list here is the work of the session alone.
             x.host.settings.autoOpen = false;
         },
         {a, b},
         {},
         {},
         {},
         {}},
        {"unknown and not armed: nothing, not even a warm-up",
         [](Bench& x) {
             x.host.session = AuthState::unknown;
             // Unarmed as well, because an armed batch in the unknown state would have the page
             // read at once, and this table expects no reads.
             x.host.settings.autoOpen = false;
         },
         {a, b},
         {},
         {},
         {},
         {}},
        {"an account change or no watcher: nothing, not even a warm-up",
         [](Bench& x) {
             x.host.session = std::nullopt;
             x.host.settings.autoOpen = false;
         },
         {a, b},
         {},
         {},
         {},
         {}},
        {"not armed: the first opening with an address is only warmed",
         [](Bench& x) { x.host.settings.autoOpen = false; },
         {[] {
              // The first card has no address, so the warm-up has to move on to b and must not
              // give up on the batch or load an empty page.
              Card blank = opening(9);
              blank.url.clear();
              return blank;
          }(),
          b, c},
         {},
         {b.url},
         {},
         {}},
        {"an empty batch does nothing", [](Bench&) {}, {}, {}, {}, {}, {}},
        {"one accessible site is passed over (singular) and the others counted",
         [](Bench& x) { x.run([] { AccessibleSites::learn("70002"); }); },
         {a, b, c},
         {"1"},
         {},
         {"3"},
         {"Passing over 1 accessible site \u2014 they need your eligibility declaration, so the "
          "auto-grab would only stop at the prompt. Book by hand if you qualify.",
          "Found 2 openings \u2014 grabbing site 1 now, site 3 waiting as backup."}},
        {"every site accessible: only the nothing-to-grab note",
         [](Bench& x) {
             // What is learned here must not outlast this bench: a later case grabs site 2, whose
             // id is 70002, without allowing accessible sites.
             x.run([] {
                 AccessibleSites::learn("70001");
                 AccessibleSites::learn("70002");
             });
         },
         {a, b},
         {},
         {},
         {},
         {"Nothing to grab automatically \u2014 every open site here is an accessible site. "
          "Book by hand if you qualify."}},
        {"accessible sites are kept when the user allows them",
         [](Bench& x) {
             x.run([] { AccessibleSites::learn("70001"); });
             // With permission given, site 1 is grabbed although it is known as accessible, and no
             // note about passing over appears.
             x.host.settings.accessibleOK = true;
         },
         {a, b},
         {"1"},
         {},
         {"2"},
         {"Found 2 openings \u2014 grabbing site 1 now, site 2 waiting as backup."}},
        {"a held first opening is passed for the next free one, which grabs",
         [&](Bench& x) {
             // The hold covers June 14 and 15, while the second card starts on June 20. The held
             // card is not dropped but goes into the pool behind the one that is grabbed.
             x.run([&] { x.nightsHeld.note(a.checkin, a.checkout, "Lower Pines 7", T0 + 600); });
         },
         {a, opening(2, 20)},
         {"2"},
         {},
         {"1"},
         {"Found 2 openings \u2014 grabbing site 2 now, site 1 waiting as backup."}},
        {"every candidate held: the skipped warning, the pool untouched, no grab",
         [&](Bench& x) {
             // Both candidates have the covered nights, so nothing is left to grab. The pool is
             // filled beforehand to show that it survives; the single-candidate case fills it the
             // same way and finds it emptied, because a grab replaces the backups.
             x.run([&] {
                 x.nightsHeld.note(a.checkin, a.checkout, "Lower Pines 7", T0 + 600);
                 x.pool.fill({c}, Clock::now());
             });
         },
         {a, b},
         {},
         {},
         {"3"},
         {"Skipped " + labelA +
          " \u2014 those nights are already covered (Lower Pines 7), and trying again would "
          "fail and pause the watch."}},
        {"nights the site just refused are skipped the same way",
         [&](Bench& x) {
             // A refusal is noted by campground and dates, and its text takes the place of the
             // holding site's name between the brackets of the warning.
             x.run([&] {
                 x.nightsHeld.noteRefused(a.campgroundID, a.checkin, a.checkout, "in your cart");
             });
         },
         {a},
         {},
         {},
         {},
         {"Skipped " + labelA +
          " \u2014 those nights are already covered (in your cart), and trying again would "
          "fail and pause the watch."}},
        {"a manual booking keeps every batch as backups, however old",
         [](Bench& x) {
             // Far older than the 925 s after which an automatic attempt can be replaced, to show
             // that age does not matter for a manual booking.
             x.host.attempt = {true, false, false, T0 - 5000};
         },
         {a, b},
         {},
         {},
         {"1", "2"},
         {"Waiting \u00B7 " + labelA + WAITING_NOTE_TAIL}},
        {"so does an attempt handed to the user",
         [](Bench& x) {
             // Still marked automatic, but the third flag says the user has taken over, and that
             // protects the attempt from being replaced however old it is.
             x.host.attempt = {true, true, true, T0 - 5000};
         },
         {a},
         {},
         {},
         {"1"},
         {"Waiting \u00B7 " + labelA + WAITING_NOTE_TAIL}},
        {"an automatic attempt fired exactly 925 s ago is still young",
         [](Bench& x) {
             // The limit itself still counts as young. The clock does not move during a case, so
             // the age is exactly 925 s when the decision compares it.
             x.host.attempt = {true, true, false, T0 - 925};
         },
         {a},
         {},
         {},
         {"1"},
         {"Waiting \u00B7 " + labelA + WAITING_NOTE_TAIL}},
        {"one fired 925.5 s ago, its window quiet for 180 s, is replaced",
         [](Bench& x) {
             // Replacing needs both conditions: an age above 925 s and a window unused for at
             // least 180 s. Here the age is just past its limit and the quiet time exactly at its
             // own.
             x.host.attempt = {true, true, false, T0 - 925.5};
             x.host.state.noteWindowUsed(T0 - 180);
         },
         {a},
         {"1"},
         {},
         {},
         {}},
        {"an old automatic attempt whose window was used 179 s ago still counts",
         [](Bench& x) {
             // More than twice the age limit, yet one second short of the quiet time, so the
             // recent use of the window alone keeps the attempt.
             x.host.attempt = {true, true, false, T0 - 2000};
             x.host.state.noteWindowUsed(T0 - 179);
         },
         {a},
         {},
         {},
         {"1"},
         {"Waiting \u00B7 " + labelA + WAITING_NOTE_TAIL}},
        {"a stop between the first look and the lock voids the batch",
         [](Bench& x) {
             // The revocation takes and releases the lock in the gap, so the decision finds the
             // lock free afterwards and has to notice that its earlier authorization is gone.
             x.host.betweenGateAndLock = [](FakeHost& h) { h.revokeAuthorizations(); };
         },
         {a, b},
         {},
         {},
         {},
         {}},
        {"a quit between the first look and the lock voids the batch",
         [](Bench& x) { x.host.betweenGateAndLock = [](FakeHost& h) { h.state.markQuitting(); }; },
         {a, b},
         {},
         {},
         {},
         {}},
        {"a sign-out between the first look and the lock voids the batch",
         [](Bench& x) {
             // Here the sign-out is already known under the lock, so the batch is dropped without
             // a note, unlike an opening whose sign-in could not be read.
             x.host.betweenGateAndLock = [](FakeHost& h) { h.session = AuthState::signedOut; };
         },
         {a, b},
         {},
         {},
         {},
         {}},
        {"disarmed between the first look and the lock: nothing at all",
         [](Bench& x) {
             // The first read found the auto-grab armed, so the change is caught only because the
             // settings are looked at again. The batch is not turned into a warm-up either,
             // although an unarmed one would have been.
             x.host.betweenGateAndLock = [](FakeHost& h) { h.settings.autoOpen = false; };
         },
         {a, b},
         {},
         {},
         {},
         {}},
        {"without a booking window nothing can own an attempt",
         [](Bench& x) { x.host.hasSide = false; },
         {a, b},
         {},
         {},
         {},
         {}},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        // Each case gets its own bench, so throttles, held nights and attempts from one case
        // cannot affect the next.
        Bench x;
        t.setup(x);
        x.found(t.batch);
        EXPECT_EQ(x.host.grabbedSites(), t.grabbed);
        EXPECT_EQ(x.host.warmed, t.warmed);
        EXPECT_EQ(x.drainedSites(), t.pool);
        EXPECT_EQ(x.host.notes, t.notes);
        // No case here is both armed and unknown, the pairing that calls for a read of the page.
        EXPECT_EQ(x.host.reads, 0) << "the page was read though the state was known";
    }
}

TEST(BookingDecision, AnArmedOpeningFoundWhileTheSignInIsUnreadableIsReadForAtOnce) {
    const Card a = opening(1), b = opening(2);
    // The same sentence is expected as a note and as the window's banner line, so a change of
    // wording has to reach both.
    const std::string unreadable = "Not grabbed \u00B7 " + cardLabel(a) +
                                   " \u00B7 the sign-in could not be read, so the auto-grab did "
                                   "not start. Book by hand.";
    const std::string signedOut = "Not grabbed \u00B7 " + cardLabel(a) +
                                  " \u00B7 the booking window is not signed in to "
                                  "Recreation.gov. Sign in, then book by hand.";
    const std::string found =
        "Found 2 openings \u2014 grabbing site 1 now, site 2 waiting as backup.";
    struct Case {
        const char* name;
        std::function<void(FakeHost&)> setup;
        std::vector<std::string> grabbed;
        std::vector<std::string> pool;
        std::vector<std::string> notes;
        std::vector<std::string> window;  // the window's banner lines
        int reads;
        int nudges;
    };
    const std::vector<Case> cases = {
        {"read signed in: grabbed as if the last check had seen it",
         [](FakeHost& h) { h.reading = AuthState::signedIn; },
         {"1"},
         {"2"},
         {found},
         {},
         1,
         0},
        {"read signed in while its announcement was refused: grabbed all the same",
         [](FakeHost& h) {
             h.reading = AuthState::signedIn;
             // The session stays unknown even though the page reads signed in, so the decision has
             // to rely on the reading it was given and not on the watcher's state alone.
             h.announces = false;
         },
         {"1"},
         {"2"},
         {found},
         {},
         1,
         0},
        {"still unreadable: not grabbed, and the user is told why; the watcher checks soon",
         [](FakeHost&) {},
         {},
         {},
         {unreadable},
         {unreadable},
         1,
         1},
        {"read signed out: not grabbed, told so, and not taken for a confirmed sign-out",
         [](FakeHost& h) { h.reading = AuthState::signedOut; },
         {},
         {},
         {signedOut},
         {signedOut},
         1,
         1},
        {"a sign-out announced after a signed-in reading voids the batch",
         [](FakeHost& h) {
             h.reading = AuthState::signedIn;
             // The reading returned is still signedIn, but by the time of the look under the lock
             // the session says signedOut, and the confirmed sign-out wins. Nothing is told and no
             // check is asked for, because the state is now known.
             h.afterReading = [](FakeHost& x) { x.session = AuthState::signedOut; };
         },
         {},
         {},
         {},
         {},
         1,
         0},
        {"a busy window: read signed in, the batch waits as backups",
         [](FakeHost& h) {
             h.reading = AuthState::signedIn;
             // A manual booking is current, so even a good reading leads to the backup pool and
             // the waiting note instead of a grab.
             h.attempt = {true, false, false, T0};
         },
         {},
         {"1", "2"},
         {"Waiting \u00B7 " + cardLabel(a) + WAITING_NOTE_TAIL},
         {},
         1,
         0},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        Bench x;
        // Set before the case's own setup, and the host is armed by default; together these make
        // the decision read the page.
        x.host.session = AuthState::unknown;
        t.setup(x.host);
        x.found({a, b});
        EXPECT_EQ(x.host.grabbedSites(), t.grabbed);
        EXPECT_EQ(x.drainedSites(), t.pool);
        EXPECT_EQ(x.host.notes, t.notes);
        EXPECT_EQ(x.host.windowLines, t.window);
        EXPECT_EQ(x.host.reads, t.reads);
        EXPECT_EQ(x.host.nudges, t.nudges);
        // An armed opening that could not be grabbed is not warmed as a substitute.
        EXPECT_TRUE(x.host.warmed.empty());
        // Even the notes about an opening that was not grabbed are plain activity; the skipped
        // note for covered nights is the one tested as a warning.
        for (LogKind kind : x.host.noteKinds) {
            EXPECT_EQ(kind, LogKind::activity);
        }
    }
}

TEST(BookingDecision, TheGrabIsAskedForTheChosenOpeningUnderTheNewAttempt) {
    Bench x;
    const Card a = opening(1), b = opening(2);
    x.found({a, b});
    ASSERT_EQ(x.host.grabs.size(), 1u);
    ASSERT_EQ(x.host.begun.size(), 1u);
    // The card given to the new attempt has to be the one that is grabbed, or the attempt would
    // stand for a different site than the driver is working on.
    EXPECT_EQ(x.host.begun[0], a);
    const GrabRequest& g = x.host.grabs[0];
    EXPECT_EQ(g.url, a.url);
    EXPECT_EQ(g.checkin, a.checkin);
    EXPECT_EQ(g.checkout, a.checkout);
    EXPECT_TRUE(g.reveal);
    EXPECT_EQ(g.keys, a.keys);
    EXPECT_EQ(g.label, cardLabel(a));
    EXPECT_FALSE(g.regrab);
    EXPECT_EQ(g.campgroundID, a.campgroundID);
    EXPECT_EQ(g.campground, a.campground);
    EXPECT_EQ(g.origin, GrabOrigin::automatic);
    // The token of the attempt just begun travels with the request, which ties the grab to that
    // attempt.
    EXPECT_TRUE(g.expectedToken);

    // The attempt is now current and young: the next batch only feeds the pool.
    x.found({opening(3)});
    EXPECT_EQ(x.host.grabs.size(), 1u);
    // Site 2 remained from the first batch and site 3 joined it: while the window is busy a batch
    // is added to the pool, whereas a batch that starts a grab replaces what was there.
    EXPECT_EQ(x.drainedSites(), (std::vector<std::string>{"2", "3"}));
}

TEST(BookingDecision, EachNoteKindIsGivenAtMostOnceInTwoMinutes) {
    Bench x;
    // A manual booking keeps the window busy throughout, so each batch takes the path that ends in
    // the waiting note.
    x.host.attempt = {true, false, false, T0};
    const Card a = opening(1);
    x.found({a});
    x.clock->advance(60);
    x.found({a});
    x.clock->advance(60);
    x.found({a});  // exactly 120 s after the first: still throttled
    EXPECT_EQ(x.host.notes.size(), 1u);
    // The batches come at 0, 60, 120 and now 120.5 s. The note returns only when more than 120 s
    // have passed since the last one given, and the silent batches do not push that moment back.
    x.clock->advance(0.5);
    x.found({a});
    EXPECT_EQ(x.host.notes.size(), 2u);

    // The skipped warning has its own throttle, untouched by the waiting note.
    x.host.attempt = {};
    x.run([&] { x.nightsHeld.note(a.checkin, a.checkout, "held", Clock::now() + 600); });
    x.found({a});
    x.found({a});
    // Two batches bring one warning. The second waiting note was given at this same clock time, so
    // a shared throttle would have swallowed the warning too.
    ASSERT_EQ(x.host.notes.size(), 3u);
    EXPECT_EQ(x.host.noteKinds.back(), LogKind::warning);
    EXPECT_EQ(x.host.notes.back().rfind("Skipped ", 0), 0u);
}

TEST(BookingDecision, ATakenSiteHandsTheFreshBackupsBackThroughTheDecision) {
    Bench x;
    x.found({opening(1), opening(2), opening(3)});
    ASSERT_EQ(x.host.grabbedSites(), std::vector<std::string>{"1"});
    x.host.notes.clear();

    // The driver released the taken attempt before asking.
    x.host.attempt = {};
    x.clock->advance(10);
    x.run([&] { x.decision.tryNextOpening(std::string("1")); });
    EXPECT_EQ(x.host.grabbedSites(), (std::vector<std::string>{"1", "2"}));
    // Two notes come from one call: the first from picking the backup, the second from the
    // decision that then treats the backups as a new batch. The first batch had its own found note
    // 10 s earlier, so found notes are not held to the two-minute throttle.
    EXPECT_EQ(x.host.notes,
              (std::vector<std::string>{
                  "Site 1 didn't work out \u2014 trying site 2 next.",
                  "Found 2 openings \u2014 grabbing site 2 now, site 3 waiting as backup.",
              }));
    EXPECT_EQ(x.drainedSites(), std::vector<std::string>{"3"});

    // Another attempt became current meanwhile: the backups go back to the pool.
    x.run([&] { x.pool.fill({opening(4)}, Clock::now()); });
    x.host.notes.clear();
    // Without a site name the note says "That one" in place of "Site 1". The attempt for site 2 is
    // still current, which is why no third grab follows.
    x.run([&] { x.decision.tryNextOpening(std::nullopt); });
    EXPECT_EQ(x.host.grabs.size(), 2u);
    EXPECT_EQ(x.host.notes.front(), "That one didn't work out \u2014 trying site 4 next.");
    EXPECT_EQ(x.drainedSites(), std::vector<std::string>{"4"});

    // Backups older than 45 s are never handed out: no note, no grab.
    x.host.attempt = {};
    x.run([&] { x.pool.fill({opening(5)}, Clock::now()); });
    // Half a second past the age limit, with no attempt in the way, so the age of the backup is
    // the only reason for doing nothing.
    x.clock->advance(45.5);
    x.host.notes.clear();
    x.run([&] { x.decision.tryNextOpening(std::string("4")); });
    EXPECT_TRUE(x.host.notes.empty());
    EXPECT_EQ(x.host.grabs.size(), 2u);
}

TEST(BookingDecision, TheWarmUpSkipsBusyWindowsAndRecentPagesAndTellsTheWatchOfAColdStart) {
    const std::string page = "https://www.recreation.gov/camping/campgrounds/232447";
    struct Step {
        const char* name;
        double advance;
        std::function<void(FakeHost&)> setup;
        std::string url;
        bool loads;
        bool tellsWatch;
    };
    // The steps share one bench and build on each other, so their order and their advances matter.
    // The first load comes at 1 s, the repeat is refused at 120 s and allowed at 121 s, and
    // another page loads at that same moment. The load at 421 s comes exactly 300 s after the last
    // one and is not yet cold; the one at 721.5 s comes 300.5 s after and is.
    const std::vector<Step> steps = {
        {"an empty address", 0, nullptr, "", false, false},
        {"a booking attempt is current", 0,
         [](FakeHost& h) {
             // The fired time of zero has no effect, because a manual booking counts as current at
             // any age.
             h.attempt = {true, false, false, 0};
         },
         page, false, false},
        {"the user used the window 19 s ago", 0,
         [](FakeHost& h) {
             h.attempt = {};
             // Nineteen seconds is still too recent; the next step advances one second, and at
             // twenty the page loads.
             h.state.noteWindowUsed(Clock::now() - 19);
         },
         page, false, false},
        {"the first warm-up tells the watch", 1, nullptr, page, true, true},
        {"the same page with a query, a fragment and a slash, 119 s later", 119, nullptr,
         page + "/?tab=x#top", false, false},
        {"the same page 120 s after: loads, but the browser is not cold", 1, nullptr, page + "/",
         true, false},
        {"another page at once", 0, nullptr, page + "9", true, false},
        {"after 300 s the warm-up is not yet cold", 300, nullptr, page, true, false},
        {"after more than 300 s it is", 300.5, nullptr, page + "9", true, true},
        {"without a watch the page still loads", 301, [](FakeHost& h) { h.watchHeld = false; },
         page, true, false},
    };
    Bench x;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        x.clock->advance(s.advance);
        // The setup runs under the driven clock, since one of the steps calls Clock::now() to
        // place the last use of the window.
        x.run([&] {
            if (s.setup) {
                s.setup(x.host);
            }
        });
        // The lists keep growing over the steps, so a step is judged by how much it added.
        const size_t loadsBefore = x.host.warmed.size();
        const size_t linesBefore = x.host.watchLines.size();
        x.run([&] { x.decision.prewarm(s.url); });
        EXPECT_EQ(x.host.warmed.size() - loadsBefore, s.loads ? 1u : 0u);
        EXPECT_EQ(x.host.watchLines.size() - linesBefore, s.tellsWatch ? 1u : 0u);
    }
    EXPECT_EQ(x.host.watchLines.front(),
              "Browser warmed \u2014 the next grab starts on a hot connection, whichever site "
              "opens.");
}

TEST(BookingDecision, HeldNightsInsideTheWatchedSpansAreRemindedAtMostEveryTwoMinutes) {
    Bench x;
    // The held night of June 14 falls in the second campground's span and the nights of June 1 to
    // 3 in the first one's, so the reminder has to look through the spans of both.
    const std::map<std::string, std::vector<Span>> spans = {
        {"232447", {Span{Day(2030, 6, 1), Day(2030, 6, 5)}}},
        {"232450", {Span{Day(2030, 6, 10), Day(2030, 6, 20)}}},
    };
    x.run([&] { x.decision.watchSpans(spans); });
    EXPECT_TRUE(x.host.notes.empty()) << "nothing held, nothing to remind";

    x.run([&] { x.nightsHeld.note("June 14, 2030", "June 15, 2030", "Lower Pines 42", {}); });
    // The earlier call with nothing held was silent and did not start the throttle, so this one
    // speaks although no time has passed.
    x.run([&] { x.decision.watchSpans(spans); });
    ASSERT_EQ(x.host.notes.size(), 1u);
    EXPECT_EQ(x.host.notes[0],
              "Heads up: Jun 14 night in your search is already covered (Lower Pines 42), so we "
              "won't chase new sites for it \u2014 everything else keeps racing.");
    EXPECT_EQ(x.host.noteKinds[0], LogKind::warning);

    // June 1 to June 4 adds three nights, which makes four with June 14. The text names the first
    // three, counts the rest as +1 and gives the place that holds the earliest night.
    x.run([&] {
        x.nightsHeld.note("June 1, 2030", "June 4, 2030", "North Pines 7", {});
        x.decision.watchSpans(spans);
    });
    // The set of covered nights has changed since the last reminder, but the throttle goes by time
    // and not by content.
    EXPECT_EQ(x.host.notes.size(), 1u) << "throttled for 120 s";
    x.clock->advance(120.5);
    x.run([&] { x.decision.watchSpans(spans); });
    ASSERT_EQ(x.host.notes.size(), 2u);
    EXPECT_EQ(x.host.notes[1],
              "Heads up: Jun 1, Jun 2, Jun 3, +1 more nights in your search are already covered "
              "(North Pines 7), so we won't chase new sites for them \u2014 everything else keeps "
              "racing.");
}

TEST(BookingDecision, OnlyTheNightsTheOwnCartClosedAtThatCampsiteAreConsumed) {
    Bench x;
    Card card = opening(1, 14, 3);
    // A key without a date at its end must be passed over and must not turn up among the consumed
    // nights.
    card.keys.push_back("no-night-here");
    x.run([&] {
        // The closure is noted with a slash after the address and must still match the card's
        // address without one. Its dates leave out the night of June 14, and its check-out day of
        // June 17 is not a night, so June 15 and 16 remain.
        x.nightsHeld.noteOwnCartClosure(card.url + "/", "June 15, 2030", "June 17, 2030");
        // This card has the same dates but another campsite address. Asking for it must not use up
        // the closure, which the next line still expects to find.
        EXPECT_EQ(x.decision.consumeOwnCartClosure(opening(2, 14, 3)), std::set<std::string>{})
            << "another campsite";
        EXPECT_EQ(x.decision.consumeOwnCartClosure(card),
                  (std::set<std::string>{"232447|1|2030-06-15", "232447|1|2030-06-16"}));
        EXPECT_EQ(x.decision.consumeOwnCartClosure(card), std::set<std::string>{})
            << "a closure is consumed once";
    });
}

// The sign-in as the hub reads it from its session watcher.
struct StubSessionWatcher : SessionWatching {
    AuthState answer = AuthState::signedIn;
    // What the page shows when read at once: the last state unless given.
    std::optional<AuthState> reading;
    bool changing = false;
    AuthState state() override { return answer; }
    // A reading does not change the state, so after a signed-in reading the hub still sees the
    // watcher's old answer and has to go by the reading.
    AuthState readNow() override { return reading.value_or(answer); }
    void nudge() override {}
    bool sessionChanging() override { return changing; }
};

class HubDecision : public testing::HubTest {};

TEST_F(HubDecision, TheHubActsOnOpeningsOnlyForABrowserSeenOrReadSignedIn) {
    inside([&] {
        SettingsStore::shared()->mutate([](Settings& s) { s.autoOpen = true; });
        auto side = BookingOwnership::make(hub);
        hub->attachBookingSide(side);
        // A young automatic attempt is current, so an accepted batch lands in the backup pool.
        {
            // The inner block gives the booking lock back before the hub is asked to act, since
            // the decision takes that lock itself.
            const BookingState::Held held = hub->bookingState().hold();
            side->beginAutomaticAttemptLocked(held, opening(7));
        }
        struct Case {
            const char* name;
            bool attached;
            AuthState state;
            std::optional<AuthState> reading;
            bool changing;
            bool acted;
            bool told;  // the window's banner says why the opening was not grabbed
        };
        // The signed-out case would read signed in, which shows that a known state is not read
        // again. The account change keeps a signed-in state and is refused because of the changing
        // flag alone. Neither of them puts anything in the banner; that is kept for an opening
        // whose sign-in could not be read.
        const std::vector<Case> cases = {
            {"no session watcher", false, AuthState::signedIn, {}, false, false, false},
            {"unknown, and still unreadable when read at once",
             true,
             AuthState::unknown,
             {},
             false,
             false,
             true},
            {"unknown, and signed in when read at once", true, AuthState::unknown,
             AuthState::signedIn, false, true, false},
            {"signed out", true, AuthState::signedOut, AuthState::signedIn, false, false, false},
            {"an account change under way", true, AuthState::signedIn, {}, true, false, false},
            {"signed in", true, AuthState::signedIn, {}, false, true, false},
        };
        for (const Case& t : cases) {
            SCOPED_TRACE(t.name);
            auto watcher = std::make_shared<StubSessionWatcher>();
            watcher->answer = t.state;
            watcher->reading = t.reading;
            watcher->changing = t.changing;
            hub->attachSessionWatcher(t.attached ? watcher : nullptr);
            // Messages pile up on the channel over the cases, so the number before the call is
            // kept for comparison.
            const size_t before = channel->ofType("booking_state").size();
            hub->watchRelay().monitorFoundOpenings({opening(1)});
            // Draining also clears the pool for the next case, which may expect it to be empty.
            EXPECT_EQ(sitesOf(hub->chainPool().drain(Clock::now())),
                      t.acted ? std::vector<std::string>{"1"} : std::vector<std::string>{});
            const auto told = channel->ofType("booking_state");
            // An assertion and not an expectation, because the next lines use the last message and
            // it must be the one this case produced.
            ASSERT_EQ(told.size(), before + (t.told ? 1 : 0));
            if (t.told) {
                const JSONValue* error = told.back().find("error");
                ASSERT_TRUE(error && error->stringValue());
                EXPECT_TRUE(error->stringValue()->starts_with("Not grabbed \u00B7 "))
                    << *error->stringValue();
            }
        }
        // The hub outlives this block while side is local to it, so the hub is told to let go of
        // it first.
        hub->attachBookingSide(nullptr);
    });
}

}  // namespace
}  // namespace tarnbell
