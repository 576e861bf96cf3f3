// A whole watch against the imitation reservation service: the real fetcher, the shared limiter,
// the per-month breaker, the look scheduler and the publication, serving the recorded month
// documents moved into the future.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/json_reader.h"
#include "core/base/run_context.h"
#include "core/base/service_origin.h"
#include "core/model/card.h"
#include "core/model/seen_state.h"
#include "core/openings/alert_seams.h"
#include "core/service/rate_limiter.h"
#include "core/service/rec_gov_fetcher.h"
#include "core/service/rec_gov_session.h"
#include "core/watch/monitor.h"
#include "tests/support/gzip_writer.h"
#include "tests/support/imitation_service.h"
#include "tests/support/manual_clock.h"
#include "tests/support/recording_monitor_delegate.h"
#include "tests/support/service_origin_override.h"
#include "tests/support/temp_app_folder.h"

namespace tarnbell {
namespace {

using testing::ManualClock;
using testing::RecordingMonitorDelegate;
using testing::TempAppFolder;

// Noon UTC on 2031-07-01: the recorded September 2023 documents are served as July 2031.
double julyFirst2031() {
    return static_cast<double>(daysFromCivil(2031, 7, 1)) * 86400.0 + 12 * 3600.0;
}

const std::string UPPER_PINES = "232447";
const std::string STONE_CELLAR = "233232";

// The document with one campsite's night set to `status`.
std::string withStatus(std::string document, const std::string& campsiteID,
                       const std::string& night, const std::string& status) {
    const std::size_t site = document.find("\"" + campsiteID + "\":{\"availabilities\":{");
    EXPECT_NE(site, std::string::npos) << campsiteID;
    const std::size_t end = document.find('}', site + campsiteID.size() + 20);
    const std::string key = "\"" + night + "T00:00:00Z\":\"";
    const std::size_t at = document.find(key, site);
    EXPECT_TRUE(at != std::string::npos && at < end) << campsiteID << " " << night;
    if (at == std::string::npos || at > end) {
        return document;
    }
    const std::size_t value = at + key.size();
    document.replace(value, document.find('"', value) - value, status);
    return document;
}

// Upper Pines, July 2031: campsite 100 (site 044) open on the 10th and 11th, campsite 101 (site
// 045) on the 20th (outside the search: a nearby opening).
std::string upperPinesJuly() {
    std::string document = readFixtureMonthMovedTo("month_232447_2023-09.json", "2031-07");
    document = withStatus(document, "100", "2031-07-10", "Available");
    document = withStatus(document, "100", "2031-07-11", "Available");
    document = withStatus(document, "101", "2031-07-20", "Available");
    return document;
}

// Stone Cellar, July 2031: its recorded "Available" nights, the 10th, 17th and 24th.
std::string stoneCellarJuly() {
    return readFixtureMonthMovedTo("month_233232_2023-09.json", "2031-07");
}

const std::string EMPTY_MONTH = R"({"campsites":{},"count":0})";

// The month documents the imitation serves, by campground and month key, and the answers that
// replace them for campgrounds that misbehave. Thread-safe: the server's threads read while the
// test changes it.
class MonthServer {
  public:
    using Answer = std::function<ImitationAnswer(const ImitationRequest&)>;

    explicit MonthServer(std::function<double()> now) : now_(std::move(now)) {}

    void setDocument(const std::string& campgroundID, const std::string& monthKey,
                     std::string document) {
        std::lock_guard<std::mutex> guard(mutex_);
        documents_[{campgroundID, monthKey}] = std::move(document);
    }
    void setAnswer(const std::string& campgroundID, Answer answer) {
        std::lock_guard<std::mutex> guard(mutex_);
        answers_[campgroundID] = std::move(answer);
    }

    ImitationAnswer answer(const ImitationRequest& request) {
        const std::string prefix = "/api/camps/availability/campground/";
        std::string campgroundID;
        if (request.path.rfind(prefix, 0) == 0) {
            campgroundID = request.path.substr(prefix.size());
            campgroundID = campgroundID.substr(0, campgroundID.find('/'));
        }
        const std::size_t start = request.query.find("start_date=");
        const std::string monthKey =
            start == std::string::npos ? std::string() : request.query.substr(start + 11, 7);
        std::string document = EMPTY_MONTH;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (auto special = answers_.find(campgroundID); special != answers_.end()) {
                return special->second(request);
            }
            if (auto found = documents_.find({campgroundID, monthKey}); found != documents_.end()) {
                document = found->second;
            }
        }
        // As the edge answers a month document: gzip, its date, a miss, its location.
        return ImitationAnswer::json(document)
            .gzip()
            .date(now_())
            .xCache("Miss from cloudfront")
            .pop("DEN52-P2");
    }

  private:
    std::function<double()> now_;
    std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::string> documents_;
    std::map<std::string, Answer> answers_;
};

// Banners as the desktop would show them.
class RecordingBanners : public BannerPoster {
  public:
    void post(const std::string& title, const std::string& body) override {
        std::lock_guard<std::mutex> guard(mutex_);
        posted_.emplace_back(title, body);
    }
    std::vector<std::pair<std::string, std::string>> posted() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return posted_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> posted_;
};

JSONValue searchEntry(const std::string& start, const std::string& end,
                      const std::string& campground) {
    return JSONReader::parse(R"({"start":")" + start + R"(","end":")" + end +
                             R"(","min":1,"campgrounds":[")" + campground + R"("]})")
        .value_or(JSONValue());
}

std::vector<Card> cardsOf(const PageMessage::Wire& message) {
    std::vector<Card> cards;
    const JSONValue* list = message.find("cards");
    if (list == nullptr || list->arrayValue() == nullptr) {
        return cards;
    }
    for (const JSONValue& value : *list->arrayValue()) {
        auto card = cardFromJSON(value);
        if (const Card* read = std::get_if<Card>(&card)) {
            cards.push_back(*read);
        }
    }
    return cards;
}

const Card* findCard(const std::vector<Card>& cards, const std::string& site) {
    auto found = std::find_if(cards.begin(), cards.end(),
                              [&site](const Card& card) { return card.site == site; });
    return found == cards.end() ? nullptr : &*found;
}

std::string text(const PageMessage::Wire& wire, std::string_view key) {
    return RecordingMonitorDelegate::text(wire, key);
}

class LiveWatchTest : public ::testing::Test {
  protected:
    void SetUp() override { start(ManualClock::Mode::AutoAdvance); }

    void start(ManualClock::Mode mode, double sessionTimeout = 5) {
        clock = ManualClock::make(julyFirst2031(), mode);
        clock->context()->update([&](RunContext::Values& values) {
            values.appDir = folder.appDir();
            values.appDirLegacy = folder.legacyDir();
        });
        months = std::make_shared<MonthServer>([clock = clock] { return clock->now(); });
        service = std::make_unique<ImitationService>([clock = clock] { return clock->now(); });
        service->setFallback(
            [months = months](const ImitationRequest& request) { return months->answer(request); });
        origin.reset();
        origin.emplace(service->origin().c_str(), clock->context());
        months->setDocument(UPPER_PINES, "2031-07", upperPinesJuly());
        months->setDocument(STONE_CELLAR, "2031-07", stoneCellarJuly());
        sessionOptions.timeoutSeconds = sessionTimeout;
        sessionOptions.deadlineMarginSeconds = 0.2;
        previousBanners = NativeBanner::install(banners);
    }

    void TearDown() override {
        if (watch) {
            watch->stop();
            watch->waitUntilFinished();
        }
        service->releaseStalls();
        service->stop();
        NativeBanner::install(previousBanners);
        origin.reset();
    }

    // Upper Pines July 8 to 14 and Stone Cellar (a custom campground) July 9 to 26.
    static Settings twoCampgrounds() {
        Settings settings;
        settings.customCampgrounds.set("Stone Cellar", STONE_CELLAR);
        settings.enabledCampgrounds = {"Upper Pines", "Stone Cellar"};
        settings.dateRanges = {searchEntry("2031-07-08", "2031-07-14", "Upper Pines"),
                               searchEntry("2031-07-09", "2031-07-26", "Stone Cellar")};
        return settings;
    }

    // A watch with the real fetcher on the shared limiter of the clock's context, and the
    // watch's own sweep.
    std::shared_ptr<Monitor> makeWatch(Settings settings) {
        clock->run([&] {
            auto fetcher = std::make_shared<RecGovFetcher>(Limiters::rec(),
                                                           RecGovSession::make(sessionOptions));
            watch = Monitor::make(std::move(settings), owner, fetcher, [] { return 0.5; });
        });
        return watch;
    }

    // Waits (real time, to meet the worker) until `ready` holds; false after `limit` seconds.
    static bool eventually(const std::function<bool()>& ready, double limit = 60) {
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::milliseconds(static_cast<int>(limit * 1000));
        while (!ready()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // The cards of the latest "cards" message; none before the first.
    std::optional<std::vector<Card>> latestCards() const {
        const auto messages = owner->ofType("cards");
        if (messages.empty()) {
            return std::nullopt;
        }
        return cardsOf(messages.back());
    }
    bool cardsShow(const std::string& site) const {
        auto cards = latestCards();
        return cards && findCard(*cards, site) != nullptr;
    }

    std::string seenFileText() const {
        std::ifstream in(folder.path("seen_openings.json"), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::set<std::string> seenKeys() const {
        return clock->run([] { return loadSeen(); });
    }

    bool logged(const std::string& type, const std::string& wanted) const {
        for (const auto& message : owner->ofType(type)) {
            if (type == "log" && text(message, "text") == wanted) {
                return true;
            }
            if (type == "logs") {
                const JSONValue* items = message.find("items");
                if (items == nullptr || items->arrayValue() == nullptr) {
                    continue;
                }
                for (const JSONValue& item : *items->arrayValue()) {
                    const JSONValue* line = item.find("text");
                    if (line && line->stringValue() && *line->stringValue() == wanted) {
                        return true;
                    }
                }
            }
        }
        return false;
    }
    std::vector<std::string> logTexts() const { return owner->logTexts(); }
    std::vector<PageMessage::Wire> watchChecks(const std::string& campground) const {
        std::vector<PageMessage::Wire> checks;
        for (const auto& message : owner->ofType("watch_check")) {
            if (text(message, "campground") == campground) {
                checks.push_back(message);
            }
        }
        return checks;
    }
    std::size_t requestsFor(const std::string& campgroundID) const {
        std::size_t count = 0;
        for (const auto& request : service->requests()) {
            if (request.path.find("/campground/" + campgroundID + "/") != std::string::npos) {
                ++count;
            }
        }
        return count;
    }

    TempAppFolder folder;
    std::shared_ptr<ManualClock> clock;
    std::optional<testing::ServiceOriginOverride> origin;
    std::shared_ptr<MonthServer> months;
    std::unique_ptr<ImitationService> service;
    RecGovSession::Options sessionOptions;
    std::shared_ptr<RecordingMonitorDelegate> owner = std::make_shared<RecordingMonitorDelegate>();
    std::shared_ptr<RecordingBanners> banners = std::make_shared<RecordingBanners>();
    std::shared_ptr<BannerPoster> previousBanners;
    std::shared_ptr<Monitor> watch;
};

TEST_F(LiveWatchTest, OpeningsBecomeCardsWithOneBannerEachAndTheSeenFileFollows) {
    makeWatch(twoCampgrounds())->start();

    // The first sweep: four cards, both campgrounds checked, one banner for all of them.
    ASSERT_TRUE(eventually([&] { return latestCards() && latestCards()->size() == 4; }));
    const std::vector<Card> first = *latestCards();
    const Card* site044 = findCard(first, "044");
    ASSERT_NE(site044, nullptr);
    EXPECT_EQ(site044->campground, "Upper Pines");
    EXPECT_EQ(site044->campgroundID, UPPER_PINES);
    EXPECT_EQ(site044->nights, 2);
    EXPECT_EQ(site044->startISO, "2031-07-10");
    EXPECT_EQ(site044->endISO, "2031-07-11");
    EXPECT_EQ(site044->keys,
              (std::vector<std::string>{"232447|100|2031-07-10", "232447|100|2031-07-11"}));
    EXPECT_TRUE(site044->isNew);
    EXPECT_EQ(site044->isFresh, std::optional<bool>(true));
    EXPECT_EQ(std::count_if(first.begin(), first.end(),
                            [](const Card& card) {
                                return card.campground == "Stone Cellar" && card.nights == 1;
                            }),
              3);
    EXPECT_FALSE(watchChecks("Upper Pines").empty());
    EXPECT_FALSE(watchChecks("Stone Cellar").empty());
    EXPECT_EQ(text(watchChecks("Upper Pines").front(), "month"), "2031-07");
    EXPECT_EQ(text(watchChecks("Upper Pines").front(), "result"), "first");
    // The ready cards went to the owner while the sweep ran.
    ASSERT_FALSE(owner->foundOpenings().empty());
    EXPECT_EQ(owner->foundOpenings().front().front().site, "044");

    // The nearby opening (site 045 on the 20th, outside the search) is published separately.
    ASSERT_TRUE(eventually([&] { return !owner->ofType("spont").empty(); }));
    const auto spont = owner->ofType("spont").front();
    EXPECT_EQ(text(spont, "window"), "2031-07-01..2031-07-31");
    const std::vector<Card> nearby = cardsOf(spont);
    ASSERT_NE(findCard(nearby, "045"), nullptr);
    EXPECT_EQ(findCard(nearby, "045")->startISO, "2031-07-20");
    EXPECT_EQ(findCard(nearby, "044"), nullptr);

    // Later sweeps find nothing new: unchanged cards are only confirmed, no new banner.
    ASSERT_TRUE(eventually([&] { return owner->ofType("checked").size() >= 2; }));
    auto posted = banners->posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].first, "Campsite opening");
    EXPECT_EQ(posted[0].second, "Upper Pines site 044, " + site044->when + " (+3 more)");
    EXPECT_EQ(seenKeys(),
              (std::set<std::string>{"232447|100|2031-07-10", "232447|100|2031-07-11",
                                     "233232|76304|2031-07-10", "233232|76304|2031-07-17",
                                     "233232|76304|2031-07-24"}));

    // A new opening inside the search: a card and exactly one more banner, for it alone.
    months->setDocument(UPPER_PINES, "2031-07",
                        withStatus(upperPinesJuly(), "101", "2031-07-12", "Available"));
    ASSERT_TRUE(eventually([&] { return cardsShow("045"); }));
    ASSERT_TRUE(eventually([&] { return banners->posted().size() >= 2; }));
    const std::vector<Card> second = *latestCards();
    const Card* site045 = findCard(second, "045");
    ASSERT_NE(site045, nullptr);
    EXPECT_EQ(site045->isFresh, std::optional<bool>(true));
    ASSERT_NE(findCard(second, "044"), nullptr);
    EXPECT_EQ(findCard(second, "044")->isFresh, std::optional<bool>(false));
    posted = banners->posted();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[1], std::make_pair(std::string("Campsite opening"),
                                        "Upper Pines site 045, " + site045->when));
    EXPECT_TRUE(logged("logs", "Open · site 045 · " + site045->when));
    ASSERT_TRUE(eventually([&] { return seenKeys().count("232447|101|2031-07-12") > 0; }));

    // Site 044 is booked by someone else: its card goes and the watch says so.
    std::string taken = withStatus(upperPinesJuly(), "101", "2031-07-12", "Available");
    taken = withStatus(withStatus(taken, "100", "2031-07-10", "Reserved"), "100", "2031-07-11",
                       "Reserved");
    months->setDocument(UPPER_PINES, "2031-07", taken);
    ASSERT_TRUE(eventually([&] { return latestCards() && !cardsShow("044"); }));
    ASSERT_TRUE(eventually([&] { return logged("logs", "Site 044 got taken · still looking"); }));
    ASSERT_TRUE(eventually([&] { return seenKeys().count("232447|100|2031-07-10") == 0; }));
    EXPECT_TRUE(cardsShow("045"));
    EXPECT_EQ(banners->posted().size(), 2u);

    // After a stop nothing more is written.
    watch->stop();
    watch->waitUntilFinished();
    const std::string written = seenFileText();
    const std::size_t messages = owner->count();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(seenFileText(), written);
    EXPECT_EQ(owner->count(), messages);
    EXPECT_EQ(text(owner->entries().back().wire, "text"), "Stopped.");
}

}  // namespace
}  // namespace tarnbell

namespace tarnbell {
namespace {

// A campground whose every answer is hostile in its own way never keeps the others from being
// checked, and the watch goes on sweeping.
TEST_F(LiveWatchTest, HostileCampgroundsNeverKeepOthersFromBeingChecked) {
    sessionOptions.timeoutSeconds = 0.3;  // a stalled answer costs little real time
    struct Hostile {
        const char* name;
        const char* id;
        MonthServer::Answer answer;
    };
    const std::vector<Hostile> hostile = {
        {"Not JSON", "900001",
         [](const ImitationRequest&) {
             return ImitationAnswer::text("<html>maintenance</html>", 200);
         }},
        {"Server Error", "900002",
         [](const ImitationRequest&) { return ImitationAnswer::json(R"({"error":"boom"})", 500); }},
        {"Stalls", "900003",
         [](const ImitationRequest&) {
             return ImitationAnswer::json(EMPTY_MONTH).stallHead(STALL_UNTIL_RELEASED);
         }},
        {"Forbidden", "900004",
         [](const ImitationRequest&) {
             return ImitationAnswer::json(R"({"error":"Access denied"})", 403);
         }},
        {"Cut Short", "900005",
         [](const ImitationRequest&) {
             return ImitationAnswer::json(stoneCellarJuly()).gzip().cutAfter(200);
         }},
        {"Wrong Shape", "900006",
         [](const ImitationRequest&) { return ImitationAnswer::json(R"([1,2,3])"); }},
    };
    Settings settings;
    for (const Hostile& bad : hostile) {
        settings.customCampgrounds.set(bad.name, bad.id);
        settings.enabledCampgrounds.push_back(bad.name);
        settings.dateRanges.push_back(searchEntry("2031-07-09", "2031-07-26", bad.name));
        months->setAnswer(bad.id, bad.answer);
    }
    // The good campground comes last, after every bad one.
    settings.enabledCampgrounds.push_back("Upper Pines");
    settings.dateRanges.push_back(searchEntry("2031-07-08", "2031-07-14", "Upper Pines"));
    makeWatch(settings)->start();

    ASSERT_TRUE(eventually([&] { return cardsShow("044"); }));
    for (const Hostile& bad : hostile) {
        const auto checks = watchChecks(bad.name);
        ASSERT_FALSE(checks.empty()) << bad.name;
        EXPECT_EQ(text(checks.front(), "result"), "failed") << bad.name;
        EXPECT_EQ(text(checks.front(), "month"), "2031-07") << bad.name;
    }
    EXPECT_EQ(text(watchChecks("Upper Pines").front(), "result"), "first");
    EXPECT_TRUE(eventually([&] {
        const auto logs = logTexts();
        return std::find(logs.begin(), logs.end(), "Rec.gov isn't responding") != logs.end();
    }));

    // The watch keeps sweeping, and the failed campgrounds are not in the cards.
    const std::size_t sweeps = owner->ofType("cards").size() + owner->ofType("checked").size();
    ASSERT_TRUE(eventually([&] {
        return owner->ofType("cards").size() + owner->ofType("checked").size() >= sweeps + 3;
    }));
    const std::vector<Card> cards = latestCards().value_or(std::vector<Card>());
    ASSERT_FALSE(cards.empty());
    for (const Card& card : cards) {
        EXPECT_EQ(card.campground, "Upper Pines");
    }
    EXPECT_TRUE(watch->isRunning());
}

// One refused month pauses that month only; refusals of three months at once stand the whole
// watch down, and no request leaves until the limiter allows it.
TEST_F(LiveWatchTest, ARateLimitStandsTheWatchDownUntilTheLimiterAllows) {
    months->setAnswer(UPPER_PINES, [](const ImitationRequest&) {
        return ImitationAnswer::json(R"({"error":"Too Many Requests"})", 429).retryAfter("30");
    });
    Settings settings = twoCampgrounds();
    // Upper Pines over three months: July, August and September.
    settings.dateRanges[0] = searchEntry("2031-07-08", "2031-09-14", "Upper Pines");
    makeWatch(settings)->start();

    ASSERT_TRUE(eventually([&] { return requestsFor(UPPER_PINES) >= 3; }));
    ASSERT_TRUE(eventually([&] {
        const auto logs = logTexts();
        return std::any_of(logs.begin(), logs.end(), [](const std::string& line) {
            return line.rfind("Recreation.gov paused the whole watch for about ", 0) == 0;
        });
    }));
    // Stone Cellar is checked once the block is over, and its cards come.
    ASSERT_TRUE(eventually([&] {
        const auto cards = latestCards();
        return cards && !cards->empty() && cards->front().campground == "Stone Cellar";
    }));
    watch->stop();
    watch->waitUntilFinished();

    const auto requests = service->requests();
    ASSERT_GE(requests.size(), 4u);
    // The first three requests were Upper Pines' three months, each refused.
    double thirdRefusal = 0;
    for (int i = 0; i < 3; ++i) {
        EXPECT_NE(requests[i].path.find("/campground/232447/"), std::string::npos) << i;
        thirdRefusal = requests[i].receivedAt;
    }
    // The third refusal stood every request down for 20 s: nothing left before that.
    EXPECT_GE(requests[3].receivedAt, thirdRefusal + RateLimiter::CIRCUIT_COOLDOWN_SECONDS - 1e-6);
    // Each refused month waits out the 30 s the service asked for.
    std::map<std::string, double> refusedAt;
    for (const auto& request : requests) {
        if (request.path.find("/campground/232447/") == std::string::npos) {
            continue;
        }
        auto [previous, inserted] = refusedAt.emplace(request.query, request.receivedAt);
        if (!inserted) {
            EXPECT_GE(request.receivedAt, previous->second + 30 - 1e-6) << request.query;
            previous->second = request.receivedAt;
        }
    }

    // The refused months were reported as delayed, the others as blocked without a request.
    const auto upper = watchChecks("Upper Pines");
    ASSERT_GE(upper.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(text(upper[i], "result"), "delayed");
    }
    EXPECT_EQ(text(upper[0], "month"), "2031-07");
    // The stand-down as the watch tells it.
    const auto logs = logTexts();
    EXPECT_NE(std::find(logs.begin(), logs.end(), "Rec.gov isn't responding"), logs.end());
    EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [](const std::string& line) {
        return line.rfind("Block cleared · ", 0) == 0;
    }));
    bool pausedStatus = false;
    for (const auto& status : owner->ofType("status")) {
        pausedStatus =
            pausedStatus || (text(status, "text") == "Recreation.gov paused the whole watch" &&
                             text(status, "tone") == "err");
    }
    EXPECT_TRUE(pausedStatus);
    bool blockChecks = false;
    for (const auto& check : watchChecks("Stone Cellar")) {
        blockChecks =
            blockChecks || (text(check, "month").empty() && text(check, "result") == "delayed");
    }
    EXPECT_TRUE(blockChecks);
}

// ---- Stopping ----

class LiveWatchStopTest : public LiveWatchTest {
  protected:
    void SetUp() override { start(ManualClock::Mode::Driven, 60); }
};

// A stop during a request that the service never answers ends the watch at once; the sweep
// that was running publishes nothing and leaves the seen-openings file as it was.
TEST_F(LiveWatchStopTest, AStopDuringAStalledRequestEndsAtOnceAndWritesNothing) {
    clock->run([] { saveSeen(std::vector<std::string>{"232447|100|2031-07-03"}); });
    const std::string before = seenFileText();
    months->setAnswer(STONE_CELLAR, [](const ImitationRequest&) {
        return ImitationAnswer::json(EMPTY_MONTH).stallHead(STALL_UNTIL_RELEASED);
    });
    makeWatch(twoCampgrounds())->start();

    // Upper Pines is fetched first; the limiter spaces the next request 1.25 s later.
    ASSERT_TRUE(service->waitForRequests(1));
    clock->waitForSleepers(1);
    clock->advance(2);
    ASSERT_TRUE(service->waitForRequests(2));
    ASSERT_NE(service->requests()[1].path.find("/campground/233232/"), std::string::npos);
    // The ready card of Upper Pines went to the owner, but nothing is published yet.
    ASSERT_TRUE(eventually([&] { return !owner->foundOpenings().empty(); }));

    const auto stopAt = std::chrono::steady_clock::now();
    watch->stop();
    watch->waitUntilFinished();
    const auto took = std::chrono::steady_clock::now() - stopAt;
    // The request would end only by its 60 s timeout: a stop that waited for it takes that long.
    EXPECT_LT(took, std::chrono::seconds(30));

    EXPECT_EQ(seenFileText(), before);
    EXPECT_TRUE(owner->ofType("cards").empty());
    EXPECT_TRUE(banners->posted().empty());
    EXPECT_EQ(text(owner->entries().back().wire, "text"), "Stopped.");
}

// A stop while the worker waits for the limiter's next slot ends the watch without any time
// passing.
TEST_F(LiveWatchStopTest, AStopWhileWaitingForTheLimiterEndsAtOnce) {
    makeWatch(twoCampgrounds())->start();
    ASSERT_TRUE(service->waitForRequests(1));
    clock->waitForSleepers(1);
    const double before = clock->now();

    watch->stop();
    watch->waitUntilFinished();

    EXPECT_EQ(clock->now(), before);
    EXPECT_EQ(service->requestCount(), 1u);
    EXPECT_FALSE(watch->isRunning());
    EXPECT_EQ(text(owner->entries().back().wire, "text"), "Stopped.");
}

}  // namespace
}  // namespace tarnbell
