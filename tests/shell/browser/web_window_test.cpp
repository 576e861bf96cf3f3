// The booking window in QtWebEngine against the imitation booking site: navigation generations,
// the script queue's answers, the link policy, the activity channel's checks, sleep and wake,
// recovery and the account-session reset.

#include <gtest/gtest.h>

#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>

#include "core/base/run_context.h"
#include "shell/browser/app_origin.h"
#include "tests/platform_desktop/warning_log.h"
#include "tests/shell_support/browser_fixture.h"
#include "tests/support/manual_clock.h"

namespace tarnbell {
namespace {

using testing::BrowserFixture;
using testing::offMain;
using testing::pumpFor;
using testing::pumpUntil;

TEST(AppOrigin, OnlyTheServicesOwnPagesAndRegisteredSchemesLoad) {
    testing::ServiceOriginOverride origin("https://www.recreation.gov");
    struct Case {
        const char* url;
        bool appOrigin;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {"https://www.recreation.gov/camping/campsites/70412", true, true},
        {"https://recreation.gov/", true, true},
        {"HTTPS://WWW.Recreation.gov/log-in", true, true},
        {"https://www.recreation.gov:443/cart", true, true},
        {"https://www.recreation.gov:8443/cart", false, false},
        {"http://www.recreation.gov/", false, false},
        {"https://user:pw@www.recreation.gov/", false, false},
        {"https://evil.recreation.gov/", false, false},
        {"https://www.recreation.gov.example.com/", false, false},
        {"about:blank", false, true},
        {"javascript:alert(1)", false, false},
        {"data:text/html,hi", false, false},
        {"file:///etc/passwd", false, false},
        {"tarnbell-unknown://x", false, false},  // no handler registered
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const QUrl url(QString::fromLatin1(c.url));
        EXPECT_EQ(isAppOrigin(url), c.appOrigin);
        EXPECT_EQ(isAllowedInApp(url, nullptr), c.allowed);
    }
}

TEST(WebWindow, EveryNavigationInputFailureSleepAndResetOpensAGenerationAndStopsOldScripts) {
    BrowserFixture f;
    int recoveries = 0, sleeps = 0, wakes = 0, activity = 0;
    std::vector<std::string> navigated;
    f.window->onRecoveryNeeded = [&] { ++recoveries; };
    f.window->onSleep = [&] { ++sleeps; };
    f.window->onWake = [&] { ++wakes; };
    f.window->onUserActivity = [&] { ++activity; };
    f.window->onNavigate = [&](std::optional<std::string> url) {
        navigated.push_back(url.value_or(""));
    };

    ASSERT_TRUE(f.open("/camping/campsites/70412"));
    const int64_t loaded = f.window->navigationGeneration();
    ASSERT_FALSE(navigated.empty());
    EXPECT_NE(navigated.back().find("/camping/campsites/70412"), std::string::npos);

    // A navigation the page starts by itself opens a generation; a blocking evaluation that
    // expected the old one is answered "navigation superseded".
    auto moved = f.post("location.href = '/cart'; 'moving'");
    ASSERT_TRUE(pumpUntil([&] { return f.window->navigationGeneration() > loaded; }));
    EXPECT_TRUE(moved->answered);
    const QPointer<WebWindow> watched = f.window.get();
    const auto stale = offMain(
        [&] { return WebWindow::eval(watched, "'late'", 5, PageReadiness::loaded, loaded); });
    EXPECT_EQ(stale.error, std::optional<std::string>("navigation superseded"));
    ASSERT_TRUE(f.waitReady());
    EXPECT_NE(f.window->currentURL()->find("/cart"), std::string::npos);

    // Moving the mouse is not use; a click is, and keeps the page ready.
    const int64_t beforeMove = f.window->navigationGeneration();
    QTest::mouseMove(f.window->webView()->focusProxy(), QPoint(40, 40));
    pumpFor(50);
    EXPECT_EQ(f.window->navigationGeneration(), beforeMove);
    auto queuedBeforeClick = f.post("'never'", PageReadiness::loaded, beforeMove);
    f.clickAt(QPoint(30, 30));
    // The click is use three times: the window's own input event, then the page's reports of its
    // pointerdown and its click through the channel, each a new generation; a script posted
    // before the last of them would be superseded by it.
    ASSERT_TRUE(pumpUntil([&] { return activity >= 3; })) << activity;
    EXPECT_GT(f.window->navigationGeneration(), beforeMove);
    EXPECT_TRUE(f.window->pageIsReady());
    auto afterClick = f.post("'runs'");
    ASSERT_TRUE(pumpUntil([&] { return afterClick->answered; }));
    EXPECT_EQ(afterClick->value->stringValue() ? *afterClick->value->stringValue() : "", "runs");
    ASSERT_TRUE(queuedBeforeClick->answered);
    EXPECT_EQ(queuedBeforeClick->error, std::optional<std::string>("navigation superseded"));

    // Sleep: a new generation, every script refused until the wake.
    const int64_t awake = f.window->navigationGeneration();
    f.sleep.announce(true);
    EXPECT_EQ(sleeps, 1);
    EXPECT_GT(f.window->navigationGeneration(), awake);
    auto asleep = f.post("'x'");
    EXPECT_EQ(asleep->error, std::optional<std::string>("Computer is asleep"));
    f.sleep.announce(false);
    EXPECT_EQ(wakes, 1);
    // The user used the page, so the wake brings no reload.
    EXPECT_FALSE(f.window->retryFailedAppNavigation());

    // A failed navigation: the site is gone, the load fails before commit.
    f.site.stop();
    const int64_t beforeFailure = f.window->navigationGeneration();
    f.window->load(QUrl(QString::fromStdString(f.site.origin() + "/camping/campsites/1")));
    ASSERT_TRUE(pumpUntil([&] { return recoveries > 0; }));
    EXPECT_EQ(recoveries, 1);
    EXPECT_GT(f.window->navigationGeneration(), beforeFailure + 1);
    EXPECT_FALSE(f.window->pageIsReady());
    auto failed = f.post("'x'");
    ASSERT_TRUE(failed->answered);
    EXPECT_EQ(failed->error->rfind("navigation failed: ", 0), 0u) << *failed->error;
}

TEST(WebWindow, RecoveryReloadsTheLastSiteAddressAtMostOnceEvery25Seconds) {
    auto clock =
        testing::ManualClock::make(testing::ManualClock::START, testing::ManualClock::Mode::Driven);
    clock->run([&] {
        BrowserFixture f;
        int recoveries = 0;
        f.window->onRecoveryNeeded = [&] { ++recoveries; };
        ASSERT_TRUE(f.open("/camping/campsites/70412"));
        EXPECT_FALSE(f.window->retryFailedAppNavigation());  // nothing failed, no wake

        // A wake without user activity makes the next recovery reload the last address.
        f.sleep.announce(true);
        f.sleep.announce(false);
        const int64_t beforeReload = f.window->navigationGeneration();
        EXPECT_TRUE(f.window->retryFailedAppNavigation());
        EXPECT_GT(f.window->navigationGeneration(), beforeReload);
        ASSERT_TRUE(f.waitReady());

        // The reload after a failure fails again: no second reload within 25 s.
        f.site.stop();
        f.window->load(QUrl(QString::fromStdString(f.site.origin() + "/cart")));
        ASSERT_TRUE(pumpUntil([&] { return recoveries == 1; }));
        clock->advance(10);
        EXPECT_FALSE(f.window->retryFailedAppNavigation());
        clock->advance(15);
        EXPECT_TRUE(f.window->retryFailedAppNavigation());
        ASSERT_TRUE(pumpUntil([&] { return recoveries == 2; }));
        EXPECT_FALSE(f.window->retryFailedAppNavigation());
    });
}

TEST(WebWindow, ScriptsWaitForTheReadinessTheyAskForAndAreAnsweredExactlyOnce) {
    ImitationBookingSite::Script slow;
    slow.appScriptDelayMs = 1500;  // the page commits at once and finishes loading late
    BrowserFixture f(slow);
    ASSERT_TRUE(f.open("/"));

    f.window->load(QUrl(QString::fromStdString(f.site.origin() + "/camping/campsites/70412")));
    std::vector<std::string> order;
    auto committed = f.post("'committed'", PageReadiness::committed);
    auto loaded = f.post("'loaded'", PageReadiness::loaded);
    f.window->onNavigate = [&](std::optional<std::string>) { order.push_back("finished"); };
    ASSERT_TRUE(pumpUntil([&] { return committed->answered; }));
    order.push_back("committed");
    EXPECT_FALSE(loaded->answered) << "a script that needs the load ran before it finished";
    ASSERT_TRUE(pumpUntil([&] { return loaded->answered; }));
    EXPECT_EQ(order, (std::vector<std::string>{"committed", "finished"}));

    // An exception comes back as its message with line and column.
    auto threw = f.post("var a = 1;\nnull.boom;");
    ASSERT_TRUE(pumpUntil([&] { return threw->answered; }));
    ASSERT_TRUE(threw->error);
    EXPECT_NE(threw->error->find("(line 2:"), std::string::npos) << *threw->error;
    EXPECT_FALSE(threw->value);

    // A blocking evaluation that times out leaves nothing of itself behind and ignores the late
    // answer; the page is still loading, so its script waits in the queue until cut off.
    f.window->load(QUrl(QString::fromStdString(f.site.origin() + "/camping/campsites/70412")));
    const QPointer<WebWindow> watched = f.window.get();
    const auto timedOut = offMain([&] {
        return WebWindow::eval(watched, "'too late'", 0.35, PageReadiness::loaded, std::nullopt);
    });
    EXPECT_EQ(timedOut.error, std::optional<std::string>("timed out after 0s"));
    EXPECT_FALSE(timedOut.value);

    // Teardown: the current generation's queued scripts hear "window closed", older ones
    // "navigation superseded", and later ones "window is gone".
    auto older = f.post("'older'", PageReadiness::loaded);
    f.window->invalidatePendingAutomation();
    auto current = f.post("'current'", PageReadiness::loaded);
    f.window->teardown();
    EXPECT_EQ(older->error, std::optional<std::string>("navigation superseded"));
    EXPECT_EQ(current->error, std::optional<std::string>("window closed"));
    EXPECT_EQ(f.post("'x'")->error, std::optional<std::string>("window is gone"));
}

// loadAndShow() shows the window later than it loads; whatever becomes of the load, the window
// comes forward, unless it was hidden again or torn down in between.
TEST(WebWindow, LoadAndShowAlwaysShowsTheWindowButNeverOneHiddenOrTornDownSince) {
    enum class Then { nothing, hide, teardown };
    struct Case {
        const char* name;
        bool visibleBefore;
        std::string path;  // "#..." : the current page with a fragment, which sends no request
        bool refused;      // an address the window does not load
        Then then;
        bool shown;
    };
    const std::vector<Case> cases = {
        {"a page of the site", false, "/camping/campsites/70412", false, Then::nothing, true},
        {"a visible window", true, "/camping/campsites/70412", false, Then::nothing, true},
        {"no request at all", false, "#top", false, Then::nothing, true},
        {"an address refused", false, "", true, Then::nothing, true},
        {"hidden again", false, "/camping/campsites/70412", false, Then::hide, false},
        {"torn down", false, "/camping/campsites/70412", false, Then::teardown, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BrowserFixture f;
        ASSERT_TRUE(f.open("/"));
        if (!c.visibleBefore) {
            f.window->hide();
        }
        const std::string address = c.refused ? f.site.otherOrigin() + "/elsewhere"
                                    : c.path.starts_with('#')
                                        ? f.window->currentURL().value_or("") + c.path
                                        : f.site.origin() + c.path;
        const int64_t before = f.window->navigationGeneration();
        f.window->loadAndShow(QUrl(QString::fromStdString(address)));
        EXPECT_EQ(f.window->navigationGeneration() > before, !c.refused);
        if (c.then == Then::hide) {
            f.window->hide();
        } else if (c.then == Then::teardown) {
            f.window->teardown();
        }
        if (c.shown) {
            EXPECT_TRUE(pumpUntil([&] { return f.window->isVisible(); }));
        } else {
            pumpFor(WebWindow::SHOW_AT_THE_LATEST_MS + 300);
            EXPECT_FALSE(f.window->isVisible());
        }
        if (c.then == Then::nothing && c.path.starts_with('/')) {
            EXPECT_TRUE(f.waitReady());
            EXPECT_EQ(f.window->currentURL().value_or(""), address);
        }
    }
}

TEST(WebWindow, LinksLeavingTheSiteOpenOutsideAndNothingElseLoads) {
    BrowserFixture f;
    std::vector<std::string> external;
    f.window->openExternal = [&](const QUrl& url) {
        external.push_back(url.toString().toStdString());
    };
    const std::string outside = f.site.otherOrigin() + "/elsewhere";
    const std::string page =
        "<!doctype html><body style='margin:0'>"
        "<a id='out' href='" +
        outside +
        "' style='display:block;height:40px'>out</a>"
        "<a id='blank' href='/cart' target='_blank' style='display:block;height:40px'>cart</a>"
        "<a id='js' href='javascript:void(0)' style='display:block;height:40px'>js</a>"
        "<a id='data' href='data:text/html,hello' style='display:block;height:40px'>data</a>"
        "</body>";
    // A document of the site's own origin, so that its links are the site's.
    f.window->loadHtml(QString::fromStdString(page),
                       QUrl(QString::fromStdString(f.site.origin() + "/")));
    ASSERT_TRUE(f.waitReady());
    const std::string start = f.window->currentURL().value_or("");

    // A page script clicking the foreign link, or sending the page there, without the user: the
    // desktop's browser is not asked, and the window stays where it was.
    f.text("document.getElementById('out').click(); 'clicked'");
    f.text("setTimeout(function(){ location.href = " + BrowserFixture::quoted(outside) +
           "; }, 0); 'sent'");
    pumpFor(600);
    EXPECT_TRUE(external.empty()) << "a script's click reached the desktop's browser";
    EXPECT_EQ(f.window->currentURL().value_or(""), start);

    // The first input can reach a page that has not yet drawn the frame it hit-tests against,
    // so a click that lands nowhere is repeated; repeating either link is harmless.
    auto clickUntil = [&](const char* selector, const std::function<bool()>& done) {
        for (int attempt = 0; attempt < 5 && !done(); ++attempt) {
            f.clickAt(f.centreOf(selector));
            pumpUntil(done, 10000);
        }
        return done();
    };
    ASSERT_TRUE(clickUntil("#out", [&] { return !external.empty(); }));
    EXPECT_EQ(external, std::vector<std::string>{outside});
    for (const char* id : {"#js", "#data"}) {
        f.clickAt(f.centreOf(id));
        pumpFor(300);
        EXPECT_EQ(f.window->currentURL().value_or(""), start) << id;
    }
    EXPECT_EQ(external.size(), 1u);

    // A link that asks for a new window loads the site's page in this one.
    ASSERT_TRUE(clickUntil("#blank", [&] {
        return f.window->currentURL().value_or("").find("/cart") != std::string::npos &&
               f.window->pageIsReady();
    }));
    EXPECT_EQ(external.size(), 1u);
}

// Posts to the activity handler from the activity world, as the page script would, with the
// frame and origin the message claims.
void postActivity(BrowserFixture& f, bool top, const std::string& origin) {
    const std::string js =
        "new QWebChannel(qt.webChannelTransport, function(c){"
        "c.objects.tarnbellUserActivity.userActivity(" +
        std::string(top ? "true" : "false") + ", '" + origin + "');});";
    f.window->webPage()->runJavaScript(QString::fromStdString(js), ACTIVITY_WORLD);
}

TEST(WebWindow, TheActivityHandlerIgnoresSubframesOtherOriginsAndForeignPages) {
    BrowserFixture f;
    int activity = 0;
    f.window->onUserActivity = [&] { ++activity; };
    ASSERT_TRUE(f.open("/camping/campsites/70412"));

    postActivity(f, false, f.site.origin());
    postActivity(f, true, f.site.otherOrigin());
    pumpFor(400);
    EXPECT_EQ(activity, 0);
    postActivity(f, true, f.site.origin());
    ASSERT_TRUE(pumpUntil([&] { return activity == 1; }));

    // A page whose main frame is not the service's: even a message claiming the service's
    // origin is refused.
    f.window->loadHtml(QStringLiteral("<!doctype html><p>elsewhere</p>"),
                       QUrl(QString::fromStdString(f.site.otherOrigin() + "/")));
    ASSERT_TRUE(f.waitReady());
    postActivity(f, true, f.site.origin());
    pumpFor(400);
    EXPECT_EQ(activity, 1);
}

// A script's answer in the page's own main world, where the site's scripts run.
std::optional<std::string> inMainWorld(BrowserFixture& f, const std::string& js) {
    std::optional<std::string> out;
    bool answered = false;
    f.window->webPage()->runJavaScript(QString::fromStdString(js), QWebEngineScript::MainWorld,
                                       [&](const QVariant& value) {
                                           out = value.toString().toStdString();
                                           answered = true;
                                       });
    pumpUntil([&] { return answered; });
    return out;
}

// Reports a change from the activity world, as the page script would, with the frame and origin
// the message claims.
void postChange(BrowserFixture& f, bool top, const std::string& origin) {
    const std::string js =
        "new QWebChannel(qt.webChannelTransport, function(c){"
        "c.objects.tarnbellUserActivity.pageChanged(" +
        std::string(top ? "true" : "false") + ", '" + origin + "');});";
    f.window->webPage()->runJavaScript(QString::fromStdString(js), ACTIVITY_WORLD);
}

TEST(WebWindow, OnlyTheServicesOwnMainFrameReportsThatItsPageChanged) {
    BrowserFixture f;
    const std::shared_ptr<Signal> changes = f.window->changes();
    // A quiet page of the service holding a frame of another origin that changes all the time
    // and tells the page so (a message, which changes no element).
    const std::string frame =
        "data:text/html,<p id=t></p><script>setInterval(function(){"
        "document.getElementById('t').textContent=Date.now();parent.postMessage('tick','*');"
        "},20)</script>";
    f.window->loadHtml(
        QString::fromStdString("<!doctype html><p id=x>quiet</p><iframe src=\"" + frame +
                               "\"></iframe><script>window.ticks=0;addEventListener('message',"
                               "function(){window.ticks++;});</script>"),
        QUrl(QString::fromStdString(f.site.origin() + "/")));
    ASSERT_TRUE(f.waitReady());
    ASSERT_TRUE(pumpUntil([&] { return inMainWorld(f, "String(window.ticks>3)") == "true"; }));
    changes->clear();
    pumpFor(300);
    EXPECT_FALSE(changes->isSet()) << "the other origin's frame was heard";

    // The page's own elements change: heard, whichever world changed them.
    inMainWorld(f, "document.getElementById('x').textContent='moved';'ok'");
    EXPECT_TRUE(pumpUntil([&] { return changes->isSet(); }));

    // The page's main world cannot reach the channel at all.
    EXPECT_EQ(inMainWorld(f, "typeof qt"), "undefined");

    // Claims of a subframe or of another origin are refused; the service's main frame is heard.
    changes->clear();
    postChange(f, false, f.site.origin());
    postChange(f, true, f.site.otherOrigin());
    pumpFor(300);
    EXPECT_FALSE(changes->isSet());
    postChange(f, true, f.site.origin());
    EXPECT_TRUE(pumpUntil([&] { return changes->isSet(); }));

    // A page whose main frame is not the service's reports nothing, even claiming the service.
    f.window->loadHtml(QStringLiteral("<!doctype html><p id=x>elsewhere</p>"),
                       QUrl(QString::fromStdString(f.site.otherOrigin() + "/")));
    ASSERT_TRUE(f.waitReady());
    pumpFor(200);
    changes->clear();
    inMainWorld(f, "document.getElementById('x').textContent='moved';'ok'");
    postChange(f, true, f.site.origin());
    pumpFor(400);
    EXPECT_FALSE(changes->isSet());
}

TEST(WebWindow, AWipeOutlivesItsWindowAndStillEnds) {
    BrowserFixture f;
    ASSERT_TRUE(f.open("/camping/campsites/70412"));
    bool ended = false;
    f.window->resetAccountSession([&] { ended = true; });
    // The user closes the booking window in the middle of the wipe; the window goes.
    f.window->teardown();
    f.window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(pumpUntil([&] { return ended; })) << "the account change would never end";
}

// The profile goes right after a wipe has begun, its window closed: the wipe's own page and the
// engine's removal of the HTTP cache are still running then, and the profile must outlive both
// (the engine warns of a page that outlives its profile; under the sanitizer a profile freed
// before the removal ends is read after it is freed).
TEST(WebWindow, AProfileLetGoInTheMiddleOfAWipeOutlivesTheWipe) {
    testing::WarningLog log;
    {
        BrowserFixture f;
        ASSERT_TRUE(f.open("/camping/campsites/70412"));
        f.window->resetAccountSession({});
        f.window->teardown();
    }
    for (const std::string& line : log.lines()) {
        EXPECT_EQ(line.find("still not deleted"), std::string::npos) << line;
    }
}

TEST(WebWindow, TheAccountSessionResetDeletesWebsiteDataAndRunsQueuedWorkAfterwards) {
    BrowserFixture f;
    ASSERT_TRUE(f.open("/camping/campsites/70412"));
    ASSERT_EQ(f.text("localStorage.setItem('who', 'previous'); document.cookie = "
                     "'session=abc; max-age=3600; path=/'; document.cookie"),
              std::optional<std::string>("session=abc"));

    std::vector<std::string> order;
    f.window->resetAccountSession([&] { order.push_back("first"); });
    f.window->resetAccountSession([&] { order.push_back("second"); });  // never runs
    f.window->afterSessionReset.push_back([&] { order.push_back("after"); });
    EXPECT_TRUE(f.window->isResettingSession());
    EXPECT_EQ(f.post("'x'")->error, std::optional<std::string>("account session is changing"));
    ASSERT_TRUE(pumpUntil([&] { return !f.window->isResettingSession(); }));
    EXPECT_EQ(order, (std::vector<std::string>{"first", "after"}));

    // The engine's removal of the HTTP cache can end after the wipe has, and renews its network
    // state when it does, cutting short a load then under way: the data is read back once it
    // has ended.
    f.waitUntilTheProfileIsIdle();
    ASSERT_TRUE(f.open("/camping/campsites/70412"));
    EXPECT_EQ(f.text("String(localStorage.getItem('who'))"), std::optional<std::string>("null"));
    EXPECT_EQ(f.text("document.cookie"), std::optional<std::string>(""));
}

}  // namespace
}  // namespace tarnbell
