// The reservation page observer in a real booking window (QtWebEngine) on the imitation booking
// site: what a read keeps of a page, the burst budget over a driven clock, navigation, pages
// outside the service and pages too large to read.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include <QWebEnginePage>
#include "shell/browser/reservation_observer.h"
#include "shell/browser/script_answer.h"
#include "tests/shell_support/browser_fixture.h"
#include "tests/support/manual_clock.h"

namespace tarnbell {
namespace {

using testing::BrowserFixture;
using testing::pumpFor;
using testing::pumpUntil;

constexpr const char* MARKER = "Reservation 0123456789-1 confirmed";

// Keeps every snapshot; a page that shows the marker reads as the account's reservations.
class RecordingAdapter : public ReservationPageAdapter {
  public:
    ReservationAdapterValidation validation() const override {
        return validated ? ReservationAdapterValidation::reviewedProviderEvidence("1", "test-pages")
                         : ReservationAdapterValidation::unvalidated();
    }
    std::optional<ReservationObservation> recognize(const ReservationPageSnapshot& snapshot,
                                                    const ReservationObservationBinding& binding,
                                                    double observedAt) override {
        snapshots.push_back(snapshot);
        if (snapshot.text.find(MARKER) == std::string::npos) {
            return std::nullopt;
        }
        return ReservationObservation{
            binding.attemptID,
            *ReservationAccountContext::make("account-1", binding.sessionEpoch),
            ReservationObservationSource::accountReservations,
            validation(),
            observedAt,
            observedAt + 120,
            {},
            ReservationObservationCompleteness::complete};
    }

    bool validated = true;
    std::vector<ReservationPageSnapshot> snapshots;
};

struct Desk {
    explicit Desk(BrowserFixture& f, ReservationObservationPolicy policy)
        : fixture(f),
          clock(testing::ManualClock::make(testing::ManualClock::START,
                                           testing::ManualClock::Mode::Driven)),
          adapter(std::make_shared<RecordingAdapter>()),
          observer(adapter, policy) {
        RunContext::Values values = clock->values();
        values.appDir = f.folder.appDir();
        context = RunContext::make(values);
    }

    void bind() {
        context->withValue([&] {
            observer.bind(
                fixture.window.get(), binding,
                [this](const ReservationObservationBinding& asked) {
                    return current && asked == binding;
                },
                [this](const ReservationObservation& o) { observations.push_back(o); });
        });
    }
    // Adds elements to the page's body (the page's own world shares the document).
    void addToPage(const std::string& html) {
        auto answer =
            fixture.post("document.body.insertAdjacentHTML('beforeend', \"" + html + "\"); true");
        ASSERT_TRUE(pumpUntil([&] { return answer->answered; }));
        ASSERT_FALSE(answer->error) << *answer->error;
    }
    // Holds each pause of a burst until the read before it has answered, so that how fast the
    // page answers never decides how many reads land.
    void holdPauses() {
        observer.setPause([this](int ms, std::function<void()> resume) {
            pauses.push_back(ms);
            held.push_back(std::move(resume));
        });
    }
    bool burstEnds() {
        return pumpUntil([&] {
            // Pause i comes after read i + 1.
            if (ended < held.size() && adapter->snapshots.size() > ended) {
                auto resume = std::move(held[ended++]);
                resume();
            }
            return !observer.bursting();
        });
    }

    BrowserFixture& fixture;
    std::shared_ptr<testing::ManualClock> clock;
    std::shared_ptr<RunContext> context;
    std::shared_ptr<RecordingAdapter> adapter;
    ReservationObserver observer;
    ReservationObservationBinding binding{"6F1C0B2A-0000-4000-8000-000000000001",
                                          "9D0E7A11-0000-4000-8000-000000000002"};
    bool current = true;
    std::vector<ReservationObservation> observations;
    std::vector<int> pauses;  // each held pause's length in milliseconds
    std::vector<std::function<void()>> held;
    size_t ended = 0;
};

TEST(ReservationObserver, ReadsOnlyTheVisibleTextOfTheSitesPagesInBurstsWithinItsBudget) {
    BrowserFixture f;
    f.folder.run([&] {
        ASSERT_TRUE(f.open("/cart"));
        // The cart page draws its items late; what the test adds must come after.
        ASSERT_TRUE(pumpUntil([&] {
            return f.text("String(document.body.innerText.indexOf('Loading') < 0)") == "true";
        }));
        Desk desk(f, {2, 1.0, 2, 60});
        desk.holdPauses();
        desk.addToPage(std::string("<p id='receipt'>  ") + MARKER +
                       "  </p>"
                       "<div style='display:none'><b>HIDDEN-display</b></div>"
                       "<span aria-hidden='true'>HIDDEN-aria</span>"
                       "<div style='opacity:0'><i>HIDDEN-opacity</i></div>"
                       "<div style='visibility:hidden'>HIDDEN-visibility</div>"
                       "<form><label>HIDDEN-form</label></form>"
                       "<textarea>HIDDEN-textarea</textarea>"
                       "<div hidden>HIDDEN-attribute</div>"
                       "<div contenteditable>HIDDEN-editable</div>");

        desk.bind();
        ASSERT_TRUE(desk.observer.bursting()) << "a ready page of the service starts a burst";
        ASSERT_TRUE(desk.burstEnds());
        ASSERT_EQ(desk.adapter->snapshots.size(), 2u) << "two reads in the burst";
        const ReservationPageSnapshot& read = desk.adapter->snapshots.front();
        EXPECT_EQ(read.url, f.window->currentURL().value_or(""));
        EXPECT_NE(read.text.find(MARKER), std::string::npos);
        EXPECT_EQ(read.text.find("HIDDEN"), std::string::npos) << read.text;
        EXPECT_EQ(read.text.find("  "), std::string::npos) << "each text is trimmed";
        EXPECT_EQ(desk.adapter->snapshots.back(), read);
        ASSERT_EQ(desk.observations.size(), 2u);
        EXPECT_EQ(desk.observations.front().attemptID, desk.binding.attemptID);

        // Activity while idle starts the second burst of the budget window, at the same time.
        desk.observer.userDidInteract();
        EXPECT_TRUE(desk.observer.bursting());
        // Activity during a burst starts nothing more.
        desk.observer.userDidInteract();
        EXPECT_EQ(desk.observer.burstsInBudgetWindow(), 2);
        ASSERT_TRUE(desk.burstEnds());
        EXPECT_EQ(desk.adapter->snapshots.size(), 4u);

        // A third trigger 10 s in: the budget is spent.
        desk.clock->advance(10);
        desk.observer.userDidInteract();
        EXPECT_FALSE(desk.observer.bursting());
        // A clock set back before the last trigger starts nothing either.
        desk.clock->setNow(testing::ManualClock::START + 5);
        desk.observer.userDidInteract();
        EXPECT_FALSE(desk.observer.bursting());
        // 60 s after the window began it starts again.
        desk.clock->setNow(testing::ManualClock::START + 60);
        desk.observer.userDidInteract();
        EXPECT_TRUE(desk.observer.bursting());
        EXPECT_EQ(desk.observer.burstsInBudgetWindow(), 1);
        ASSERT_TRUE(desk.burstEnds());
        EXPECT_EQ(desk.adapter->snapshots.size(), 6u);
        EXPECT_EQ(desk.pauses, std::vector<int>(6, 1000))
            << "a pause of the interval after each read";

        // A binding that no longer holds, or an adapter that may not recognise, reads nothing.
        desk.clock->advance(60);
        desk.current = false;
        desk.observer.userDidInteract();
        EXPECT_FALSE(desk.observer.bursting());
        desk.current = true;
        desk.adapter->validated = false;
        desk.observer.userDidInteract();
        EXPECT_FALSE(desk.observer.bursting());
        EXPECT_EQ(desk.adapter->snapshots.size(), 6u);
    });
}

TEST(ReservationObserver, ANavigationEndsTheBurstAndPagesOutsideTheServiceOrTooLargeYieldNothing) {
    BrowserFixture f;
    f.folder.run([&] {
        ASSERT_TRUE(f.open("/cart"));
        Desk desk(f, {3, 1.0, 10, 60});
        desk.bind();
        ASSERT_TRUE(desk.observer.bursting());
        ASSERT_TRUE(pumpUntil([&] { return desk.adapter->snapshots.size() == 1; }));

        // The user moves on to the campsite page: the running burst ends and one for the new
        // page starts once the page is ready.
        ASSERT_TRUE(f.open("/camping/campsites/70412"));
        desk.observer.navigationDidChange();
        ASSERT_TRUE(desk.observer.bursting());
        ASSERT_TRUE(pumpUntil([&] { return desk.adapter->snapshots.size() == 2; }));
        const ReservationPageSnapshot& campsite = desk.adapter->snapshots.back();
        EXPECT_NE(campsite.url.find("/camping/campsites/70412"), std::string::npos);
        pumpFor(300);
        EXPECT_EQ(desk.adapter->snapshots.size(), 2u) << "no read of the old burst came after";
        // The same generation again changes nothing.
        desk.observer.navigationDidChange();
        EXPECT_TRUE(desk.observer.bursting());
        desk.observer.reset();
        EXPECT_FALSE(desk.observer.bursting());

        // A page too large to read (more than 4096 text nodes) gives no snapshot.
        desk.bind();
        ASSERT_TRUE(pumpUntil([&] { return desk.adapter->snapshots.size() == 3; }));
        desk.observer.reset();
        desk.addToPage("<div id='many'></div>");
        auto filled = f.post(
            "var m=document.getElementById('many');for(var i=0;i<4100;i++){var s="
            "document.createElement('span');s.textContent='n'+i;m.appendChild(s);}true");
        ASSERT_TRUE(pumpUntil([&] { return filled->answered; }));
        desk.bind();
        ASSERT_TRUE(desk.observer.bursting());
        pumpFor(600);
        EXPECT_EQ(desk.adapter->snapshots.size(), 3u) << "the truncated page was not read";

        // A page outside the service's origin starts no burst at all.
        desk.observer.reset();
        f.window->loadHtml(QStringLiteral("<p>Reservation elsewhere</p>"),
                           QUrl(QString::fromStdString(f.site.otherOrigin() + "/cart")));
        ASSERT_TRUE(f.waitReady());
        desk.bind();
        EXPECT_FALSE(desk.observer.bursting());
        pumpFor(300);
        EXPECT_EQ(desk.adapter->snapshots.size(), 3u);
    });
}

TEST(ReservationObserverRules, ObservableAddressesAndSnapshotAnswers) {
    testing::ServiceOriginOverride origin("https://www.recreation.gov");
    struct Address {
        const char* url;
        bool observable;
    };
    for (const Address& a : std::vector<Address>{
             {"https://www.recreation.gov/account/reservations?x=1#top", true},
             {"HTTPS://WWW.Recreation.gov:443/cart", true},
             {"http://www.recreation.gov/cart", false},
             {"https://recreation.gov/cart", false},
             {"https://www.recreation.gov:8443/cart", false},
             {"https://me:pw@www.recreation.gov/cart", false},
             {"https://www.recreation.gov.example.org/cart", false},
         }) {
        EXPECT_EQ(isObservablePageURL(QUrl(QString::fromUtf8(a.url))), a.observable) << a.url;
    }

    auto answer = [](JSONValue url, JSONValue title, JSONValue text, JSONValue truncated) {
        JSONValue::Object object;
        object.set("url", std::move(url));
        object.set("title", std::move(title));
        object.set("text", std::move(text));
        if (!truncated.isNull()) {
            object.set("truncated", std::move(truncated));
        }
        return std::optional<JSONValue>(JSONValue(std::move(object)));
    };
    const std::string page = "https://www.recreation.gov/cart";
    EXPECT_EQ(ReservationPageSnapshot::parse(answer(page, "Cart", "a\nb", false)),
              (ReservationPageSnapshot{page, "Cart", "a\nb"}));
    // 256 characters of title and 32768 of text are the most a page may answer.
    EXPECT_TRUE(ReservationPageSnapshot::parse(
        answer(page, std::string(256, 't'), std::string(32768, 'x'), false)));
    const std::vector<std::optional<JSONValue>> refused = {
        std::nullopt,
        JSONValue("text"),
        answer(page, "Cart", "a", true),
        answer(page, "Cart", "a", JSONValue::null()),
        answer(page, "Cart", "a", "false"),
        answer("http://www.recreation.gov/cart", "Cart", "a", false),
        answer(page + "?" + std::string(4096, 'q'), "Cart", "a", false),
        answer(page, std::string(257, 't'), "a", false),
        answer(page, "Cart", std::string(32769, 'x'), false),
        answer(page, 1, "a", false),
    };
    for (size_t i = 0; i < refused.size(); ++i) {
        EXPECT_FALSE(ReservationPageSnapshot::parse(refused[i])) << i;
    }

    ReservationObservationPolicy policy{1, 0.25, 1, 60};
    EXPECT_EQ(policy.pauseNanoseconds(), 250'000'000u);
    policy.interval = -5e-10;  // above -1 ns, so it truncates to no pause
    EXPECT_EQ(policy.pauseNanoseconds(), 0u);
    for (double bad : {-1.0, std::nan(""), 1e20}) {
        policy.interval = bad;
        EXPECT_FALSE(policy.pauseNanoseconds()) << bad;
    }
}

}  // namespace
}  // namespace tarnbell
