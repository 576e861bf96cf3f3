// The session watcher over a page whose answers the test scripts: its cadence, the signed-out
// double reading, automatic sign-in with the stored password, the banners and lines it gives once
// per signed-out spell, a password the site refuses, and the rules for when it keeps its hands
// off the page. Time is virtual throughout.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "core/model/settings_store.h"
#include "core/openings/alert_seams.h"
#include "shell/bridge/qt_main_queue.h"
#include "shell/browser/session_watcher.h"
#include "shell/browser/shell_constants.h"
#include "shell/browser/sign_in_scripts.h"
#include "tests/shell_support/browser_fixture.h"
#include "tests/shell_support/recording_session_host.h"
#include "tests/support/fake_alert_services.h"
#include "tests/support/fake_page_driver.h"
#include "tests/support/manual_clock.h"
#include "tests/support/scoped_main_queue.h"

namespace tarnbell {
namespace {

using testing::FakePageDriver;
using testing::ManualClock;
using testing::offMain;
using testing::pumpUntil;
using testing::RecordingBannerPoster;
using testing::RecordingSessionHost;

const std::string EMAIL = "camper@example.com";
const std::string PASSWORD = "Pa\"ss\\word</script> \u00E9t\u00E9";
const char* SIGNED_OUT_BODY = "You are signed out. Use the Sign in button in the app.";
const char* NOT_FINISHED_BODY =
    "Automatic sign-in did not finish. Open the booking window and sign in there.";
const char* SIGNED_OUT_LINE =
    "Signed out of Recreation.gov. Booking will fail until you sign in. Use the Sign in button.";
const char* NOT_COMPLETED_LINE =
    "Automatic sign-in did not complete. Recreation.gov is asking for something this app cannot "
    "answer. Sign in in the booking window. Grabs will fail until you do.";

// Keeps, with each banner, the log lines already written when it came: a user whom a banner sends
// to the log finds its line there.
class LineAwarePoster : public RecordingBannerPoster {
  public:
    explicit LineAwarePoster(std::shared_ptr<RecordingSessionHost> host) : host_(std::move(host)) {}
    void post(const std::string& title, const std::string& body) override {
        linesBefore_.with([&](std::vector<std::vector<std::string>>& all) {
            all.push_back(host_->lineTexts());
            return 0;
        });
        RecordingBannerPoster::post(title, body);
    }
    // Whether `line` was in the log before the last banner came.
    bool loggedBeforeLastBanner(const std::string& line) const {
        const std::vector<std::vector<std::string>> all = linesBefore_.get();
        return !all.empty() && std::count(all.back().begin(), all.back().end(), line) == 1;
    }

  private:
    std::shared_ptr<RecordingSessionHost> host_;
    Locked<std::vector<std::vector<std::string>>> linesBefore_;
};

// A watcher over a scripted page: the sign-in check answers `pageState`; the log-in fill answers
// from `fillAnswers` in turn ("submitted" once they run out) and, when `signInWorks`, a submitted
// form signs the page in.
struct Rig {
    explicit Rig(ManualClock::Mode mode = ManualClock::Mode::AutoAdvance)
        : clock(ManualClock::make(ManualClock::START, mode)) {
        folder.context()->update([&](RunContext::Values& values) {
            const RunContext::Values timed = clock->values();
            values.now = timed.now;
            values.today = timed.today;
            values.sleep = timed.sleep;
        });
        previousPoster = NativeBanner::install(banners);
        host->pageBox.set(page);
        folder.run([] {
            SettingsStore::shared()->mutate([](Settings& settings) {
                settings.accountEmail = EMAIL;
                settings.autoSignIn = true;
            });
        });
        watcher = SessionWatcher::make(host, 2.5, [this](const std::string& email) {
            ++passwordReads;
            return email == EMAIL && hasPassword.load() ? std::optional<std::string>(PASSWORD)
                                                        : std::nullopt;
        });
    }
    ~Rig() {
        watcher->stop();
        EXPECT_TRUE(offMain([&] { return watcher->join(20); }));
        NativeBanner::install(previousPoster);
    }

    std::optional<JSONValue> respond(const std::string& script) {
        if (script == SignInScripts::signedInCheck()) {
            ++checks;
            return JSONValue(pageState.get());
        }
        if (script.find("Log-in form fill") != std::string::npos) {
            fillScripts.with([&](std::vector<std::string>& all) {
                all.push_back(script);
                return 0;
            });
            std::string answer = fillAnswers.with([](std::vector<std::string>& queue) {
                if (queue.empty()) {
                    return std::string("submitted");
                }
                std::string next = queue.front();
                queue.erase(queue.begin());
                return next;
            });
            if (answer == "submitted" && signInWorks.load()) {
                pageState.set("in");
            }
            return JSONValue(answer);
        }
        return std::nullopt;
    }

    // A check on a thread of its own, as the watcher's callers make it, while the main thread
    // serves the announcements.
    AuthState check(bool force) {
        return offMain([&] { return folder.run([&] { return watcher->checkAndFix(force); }); });
    }
    int fills() { return static_cast<int>(fillScripts.get().size()); }
    std::vector<RecordingBannerPoster::Banner> bannersGiven() { return banners->banners(); }
    int linesOf(const std::string& text) {
        int count = 0;
        for (const std::string& line : host->lineTexts()) {
            count += line == text ? 1 : 0;
        }
        return count;
    }

    // The watcher reaches the main thread through the core's queue, as in the application.
    testing::ScopedMainQueue queue{std::make_shared<QtMainQueue>()};
    testing::TempAppFolder folder;
    std::shared_ptr<ManualClock> clock;
    std::shared_ptr<RecordingSessionHost> host = std::make_shared<RecordingSessionHost>();
    std::shared_ptr<LineAwarePoster> banners = std::make_shared<LineAwarePoster>(host);
    std::shared_ptr<BannerPoster> previousPoster;
    Locked<std::string> pageState{std::string("out")};
    Locked<std::vector<std::string>> fillAnswers;
    Locked<std::vector<std::string>> fillScripts;
    std::atomic<bool> signInWorks{true};
    std::atomic<bool> hasPassword{true};
    std::atomic<int> checks{0};
    std::atomic<int> passwordReads{0};
    std::shared_ptr<FakePageDriver> page = std::make_shared<FakePageDriver>(
        [this](const std::string& script) { return respond(script); });
    std::shared_ptr<SessionWatcher> watcher;
};

TEST(SessionWatcher, ChecksWithinTwentySecondsThenAtTheCadenceOfWhatItRead) {
    Rig rig(ManualClock::Mode::Driven);
    rig.pageState.set("in");
    rig.folder.run([&] { rig.watcher->start(); });
    auto waitsAfter = [&](size_t count) {
        return pumpUntil(
            [&] { return rig.clock->sleeps().size() == count && rig.clock->sleepers() == 1; });
    };
    ASSERT_TRUE(waitsAfter(1));
    EXPECT_EQ(rig.clock->sleeps(), std::vector<double>{20});
    EXPECT_EQ(rig.checks.load(), 0);

    rig.clock->advance(20);
    ASSERT_TRUE(waitsAfter(2));
    EXPECT_EQ(rig.clock->sleeps().back(), 600);  // signed in, no watch
    EXPECT_EQ(rig.host->announced(), std::vector<std::string>{"in"});
    EXPECT_EQ(rig.host->lineTexts(), std::vector<std::string>{"Signed in. Ready to grab."});

    // A nudge ends the wait at once; while a watch runs the checks are 90 s apart.
    rig.host->running.set(true);
    rig.watcher->nudge();
    ASSERT_TRUE(waitsAfter(3));
    EXPECT_EQ(rig.clock->sleeps().back(), 90);
    EXPECT_EQ(rig.checks.load(), 2);
    EXPECT_EQ(rig.host->announced().size(), 1u) << "an unchanged state is not announced again";

    // An unreadable page is read once more 2 s later (a header drawn late), then again after
    // 25 s; unreadable says nothing about the session, so nothing is disarmed.
    rig.pageState.set("loading");
    rig.watcher->nudge();
    ASSERT_TRUE(waitsAfter(4));
    EXPECT_EQ(rig.clock->sleeps().back(), SessionWatcher::UNKNOWN_RECHECK_SECONDS);
    EXPECT_EQ(rig.checks.load(), 3);
    rig.clock->advance(SessionWatcher::UNKNOWN_RECHECK_SECONDS);
    ASSERT_TRUE(waitsAfter(5));
    EXPECT_EQ(rig.checks.load(), 4);
    EXPECT_EQ(rig.clock->sleeps().back(), 25);
    EXPECT_EQ(rig.host->announced(), (std::vector<std::string>{"in", "unknown"}));
    EXPECT_EQ(rig.linesOf("Sign-in state unreadable. Checking again shortly."), 1);
    EXPECT_EQ(rig.host->unavailableCalls.load(), 0);

    // A header drawn late reads unknown only at first: the second reading decides.
    rig.pageState.set("loading");
    rig.watcher->nudge();
    ASSERT_TRUE(waitsAfter(6));
    rig.pageState.set("in");
    rig.clock->advance(SessionWatcher::UNKNOWN_RECHECK_SECONDS);
    ASSERT_TRUE(waitsAfter(7));
    EXPECT_EQ(rig.host->announced(), (std::vector<std::string>{"in", "unknown", "in"}));

    // Only a signed-out page, read twice, disarms.
    rig.pageState.set("out");
    rig.hasPassword = false;
    rig.watcher->nudge();
    ASSERT_TRUE(waitsAfter(8));
    EXPECT_EQ(rig.clock->sleeps().back(), SessionWatcher::SIGNED_OUT_RECHECK_SECONDS);
    rig.clock->advance(SessionWatcher::SIGNED_OUT_RECHECK_SECONDS);
    ASSERT_TRUE(waitsAfter(9));
    EXPECT_EQ(rig.host->announced().back(), "out");
    EXPECT_EQ(rig.host->unavailableCalls.load(), 1);
    EXPECT_EQ(rig.page->navigations().size(), 0u);
}

TEST(SessionWatcher, ASignedOutPageIsSignedBackInWithTheStoredPassword) {
    Rig rig;
    rig.fillAnswers.set({"no-form", "no-form"});
    EXPECT_EQ(rig.check(false), AuthState::signedIn);

    // Read twice 3 s apart, the log-in page loaded, the form filled 2.5 s apart until it was
    // submitted, the state read 8 s later.
    EXPECT_EQ(rig.clock->sleeps(), (std::vector<double>{3, 2.5, 2.5, 2.5, 8}));
    EXPECT_EQ(rig.page->navigations(), std::vector<std::string>{Shell::recGovLogin()});
    EXPECT_EQ(rig.fills(), 3);
    EXPECT_EQ(rig.watcher->state(), AuthState::signedIn);
    EXPECT_EQ(rig.host->announced(), (std::vector<std::string>{"out", "in"}));
    EXPECT_EQ(rig.host->lineTexts(),
              (std::vector<std::string>{"SIGNED OUT. Grabs will fail until this clears.",
                                        "Signed in. Ready to grab."}));
    bool backIn = false;
    for (const auto& message : rig.host->messages()) {
        backIn |= message.get("text") ==
                  std::optional<JSONValue>(JSONValue(std::string("Signed back in automatically.")));
    }
    EXPECT_TRUE(backIn);
    EXPECT_TRUE(rig.bannersGiven().empty());

    // The filled script carries the values as literals, and the password only there.
    const std::string script = rig.fillScripts.get().front();
    EXPECT_NE(script.find(SiteContracts::JSLiteral::string(PASSWORD)), std::string::npos);
    EXPECT_NE(script.find(SiteContracts::JSLiteral::string(EMAIL)), std::string::npos);
    EXPECT_EQ(script.find("__PASS__"), std::string::npos);
    EXPECT_EQ(script.find("__ORIGIN__"), std::string::npos);
    std::vector<std::string> texts = testing::recordedTexts(*rig.host);
    for (const auto& banner : rig.bannersGiven()) {
        texts.push_back(banner.title + " " + banner.body);
    }
    testing::expectSecretNowhere(PASSWORD, texts);
}

// Whatever keeps the watcher from signing in, the user hears of it once per signed-out spell.
TEST(SessionWatcher, WithoutWhatASignInNeedsTheUserIsToldOnce) {
    struct Case {
        const char* name;
        bool autoSignIn;
        std::string email;
        bool hasPassword;
        double usedSecondsAgo;
    };
    const Case cases[] = {
        {"no stored password", true, EMAIL, false, 1e6},
        {"automatic sign-in off", false, EMAIL, true, 1e6},
        {"no e-mail", true, "", true, 1e6},
        {"window used 100 s ago", true, EMAIL, true, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.hasPassword = c.hasPassword;
        rig.host->lastUsed.set(ManualClock::START - c.usedSecondsAgo);
        rig.folder.run([&] {
            SettingsStore::shared()->mutate([&](Settings& settings) {
                settings.autoSignIn = c.autoSignIn;
                settings.accountEmail = c.email;
            });
        });
        EXPECT_EQ(rig.check(false), AuthState::signedOut);
        EXPECT_EQ(rig.check(false), AuthState::signedOut);
        EXPECT_TRUE(rig.page->navigations().empty());
        EXPECT_EQ(rig.fills(), 0);
        EXPECT_EQ(rig.bannersGiven(), (std::vector<RecordingBannerPoster::Banner>{
                                          {"Sign in to Recreation.gov", SIGNED_OUT_BODY}}));
        EXPECT_EQ(rig.linesOf(SIGNED_OUT_LINE), 1);
        EXPECT_TRUE(rig.banners->loggedBeforeLastBanner(SIGNED_OUT_LINE));
    }
}

TEST(SessionWatcher, APasswordTheSiteRefusesIsToldOnceAndNotOfferedAgainUntilAsked) {
    Rig rig;
    rig.signInWorks = false;
    EXPECT_EQ(rig.check(false), AuthState::signedOut);
    EXPECT_EQ(rig.fills(), 1);
    // The confirmation 20 s later finds the page still signed out.
    ASSERT_TRUE(pumpUntil([&] { return rig.bannersGiven().size() == 1; }));
    EXPECT_EQ(rig.bannersGiven().front().body, NOT_FINISHED_BODY);
    EXPECT_TRUE(rig.banners->loggedBeforeLastBanner(NOT_COMPLETED_LINE));
    EXPECT_EQ(rig.linesOf(NOT_COMPLETED_LINE), 1);

    // The periodic checks do not submit the refused password again, nor tell again.
    EXPECT_EQ(rig.check(false), AuthState::signedOut);
    EXPECT_EQ(rig.check(false), AuthState::signedOut);
    EXPECT_EQ(rig.fills(), 1);
    EXPECT_EQ(rig.page->navigations().size(), 1u);
    EXPECT_EQ(rig.bannersGiven().size(), 1u);
    EXPECT_EQ(rig.linesOf(SIGNED_OUT_LINE), 0);

    // The user's Sign In tries once more; the line that it did not complete stays a single one.
    EXPECT_EQ(rig.check(true), AuthState::signedOut);
    EXPECT_EQ(rig.fills(), 2);
    ASSERT_TRUE(pumpUntil([&] { return rig.bannersGiven().size() == 2; }));
    EXPECT_EQ(rig.linesOf(NOT_COMPLETED_LINE), 1);

    // A new password may be offered by the periodic checks again, and this one works.
    rig.watcher->credentialsChanged();
    rig.signInWorks = true;
    EXPECT_EQ(rig.check(false), AuthState::signedIn);
    EXPECT_EQ(rig.fills(), 3);
}

TEST(SessionWatcher, ChecksKeepOffThePageWhileABookingOwnsIt) {
    for (const bool tokenCurrent : {true, false}) {
        SCOPED_TRACE(tokenCurrent ? "attempt current" : "grab active");
        Rig rig;
        if (tokenCurrent) {
            rig.host->token.set(std::make_shared<int>(1));
        } else {
            rig.host->busy.set(true);
        }
        EXPECT_EQ(rig.check(true), AuthState::unknown);
        EXPECT_TRUE(rig.page->scripts().empty());
        EXPECT_TRUE(rig.host->announced().empty());
        EXPECT_EQ(rig.passwordReads.load(), 0);
    }
}

TEST(SessionWatcher, AForcedRequestDuringACheckIsAnsweredAtOnceAndRunsAfterIt) {
    Rig rig(ManualClock::Mode::Driven);
    // Used just now: only a forced check may sign in.
    rig.host->lastUsed.set(ManualClock::START);
    std::atomic<bool> firstDone{false};
    std::thread first([&] {
        rig.folder.run([&] { rig.watcher->checkAndFix(false); });
        firstDone = true;
    });
    // The first check waits between its two readings of the signed-out page.
    ASSERT_TRUE(pumpUntil([&] { return rig.clock->sleepers() == 1; }));
    EXPECT_EQ(rig.check(true), AuthState::unknown);

    // Unreadable from now on: an unforced check leaves it at that, a forced one signs in.
    rig.pageState.set("loading");
    rig.clock->advance(3);
    ASSERT_TRUE(pumpUntil([&] { return firstDone.load(); }));
    first.join();
    // The queued check reads the unreadable page once more before it signs in.
    ASSERT_TRUE(pumpUntil([&] {
        return rig.clock->sleepers() == 1 &&
               rig.clock->sleeps().back() == SessionWatcher::UNKNOWN_RECHECK_SECONDS;
    }));
    rig.clock->advance(SessionWatcher::UNKNOWN_RECHECK_SECONDS);
    ASSERT_TRUE(pumpUntil([&] { return rig.page->navigations().size() == 1; }));
    EXPECT_EQ(rig.page->navigations().front(), Shell::recGovLogin());
}

TEST(SessionWatcher, ARefusedAnnouncementIsMadeAgainByALaterReading) {
    Rig rig;
    rig.pageState.set("in");
    rig.host->refusePush.set(true);
    EXPECT_EQ(rig.check(false), AuthState::signedIn);
    EXPECT_EQ(rig.watcher->state(), AuthState::unknown);
    rig.host->refusePush.set(false);
    EXPECT_EQ(rig.check(false), AuthState::signedIn);
    EXPECT_EQ(rig.watcher->state(), AuthState::signedIn);
    EXPECT_EQ(rig.host->announced(), std::vector<std::string>{"in"});
}

TEST(SessionWatcher, AnnouncementsFollowTheEpochAndSayOnlyWhatIsNew) {
    Rig rig;
    // Signed out, then unreadable: nothing new to say. Signed in, then unreadable: a line.
    rig.watcher->update(AuthState::signedOut, 0, false);
    rig.host->clear();
    rig.watcher->update(AuthState::unknown, 0, false);
    EXPECT_EQ(rig.host->announced(), std::vector<std::string>{"unknown"});
    EXPECT_TRUE(rig.host->lineTexts().empty());
    rig.watcher->update(AuthState::signedIn, 0, false);
    rig.host->clear();
    rig.watcher->update(AuthState::unknown, 0, false);
    EXPECT_EQ(rig.host->lineTexts(),
              std::vector<std::string>{"Sign-in state unreadable. Checking again shortly."});

    // A sleep moves the epoch: a reading of the old epoch is not announced, even after the wake.
    rig.watcher->update(AuthState::signedIn, 0, false);
    rig.watcher->prepareForSleep();
    EXPECT_EQ(rig.watcher->state(), AuthState::unknown);
    rig.watcher->update(AuthState::signedIn, 0, false);
    EXPECT_EQ(rig.watcher->state(), AuthState::unknown);
    rig.watcher->resumeAfterWake();
    rig.watcher->update(AuthState::signedIn, 0, false);
    EXPECT_EQ(rig.watcher->state(), AuthState::unknown);
    rig.watcher->update(AuthState::signedIn, rig.watcher->sessionEpoch(), false);
    EXPECT_EQ(rig.watcher->state(), AuthState::signedIn);
}

}  // namespace
}  // namespace tarnbell
