// Freshness on the wall clock: the real watch (its loop, sweep, look scheduler and phase tracker,
// the shared rate limiter, the fetcher over libcurl) against the imitation service on 127.0.0.1,
// its edge kept as the recorded service's is when busy: each campground-month's content changes at
// the origin on a strict grid of the lifetime at its own phase; other clients bring each change
// to the edge a birth delay later and the copy is born then (Date that moment's whole second, Age
// from it); until then the previous copy is served; the watch's own requests never make a copy.
//
// Each round watches three campground-months for --minutes (default 18) of real time. The lag of
// a copy is from its birth to the arrival at the edge of the watch's first request that got it or
// a newer one (the answer crosses 127.0.0.1 in milliseconds); copies born and looks made in the
// first two minutes are left out. Also reported: looks per month per minute, the dial's rows that
// said "ok" and those that said it of a month whose copies of the minute before all came over a
// second late, and every period the watch locked on.
//
// Flags: --edge=busy|late|lifetime10|lifetimeN (births 0.02-0.3 s after each change, 0-2 s, or
// busy with copies living N seconds), --minutes=M, --rounds=R, --seed=S, --age=birth|date (the
// edge's Age counted from the copy's birth, the default, or in whole seconds of its clock from the
// copy's Date), --lines=PATH (every look's diagnostic line, stamped with the wall clock).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_stats.h"
#include "core/base/json_reader.h"
#include "core/base/run_context.h"
#include "core/model/monitor_delegate.h"
#include "core/model/settings.h"
#include "core/openings/alert_seams.h"
#include "core/service/rate_limiter.h"
#include "core/service/rec_gov_fetcher.h"
#include "core/watch/monitor.h"
#include "tests/support/gzip_writer.h"
#include "tests/support/imitation_service.h"
#include "tests/support/service_origin_override.h"
#include "tests/support/temp_app_folder.h"

namespace tarnbell {
namespace {

constexpr double LEARNING_SECONDS = 120;

// Where every look's diagnostic line goes (--lines=PATH), for reading what the watch did.
std::FILE* gLines = nullptr;

struct EdgeKind {
    std::string name;
    double lifetime = 15;
    double delayLow = 0.02;
    double delayHigh = 0.3;
};

std::optional<EdgeKind> edgeNamed(const std::string& name) {
    if (name == "busy") {
        return EdgeKind{name, 15, 0.02, 0.3};
    }
    if (name == "late") {
        return EdgeKind{name, 15, 0, 2};
    }
    if (name.rfind("lifetime", 0) == 0) {
        const double lifetime = std::atof(name.c_str() + 8);
        if (lifetime >= 5 && lifetime <= 120) {
            return EdgeKind{name, lifetime, 0.02, 0.3};
        }
    }
    return std::nullopt;
}

// One watched campground-month: its name as the dial shows it and its request's marks.
struct WatchedMonth {
    std::string campground;
    std::string campgroundID;
    std::string monthKey;    // "2027-07"
    std::string monthLabel;  // as the dial shows it
};

const std::vector<WatchedMonth>& watchedMonths() {
    static const std::vector<WatchedMonth> months = {
        {"Upper Pines", "232447", "2027-07", "Jul"},
        {"Upper Pines", "232447", "2027-08", "Aug"},
        {"Stone Cellar", "233232", "2027-07", "Jul"},
    };
    return months;
}

std::optional<std::size_t> monthOfTarget(const std::string& target) {
    for (std::size_t i = 0; i < watchedMonths().size(); ++i) {
        const WatchedMonth& month = watchedMonths()[i];
        if (target.find("/campground/" + month.campgroundID + "/") != std::string::npos &&
            target.find("start_date=" + month.monthKey) != std::string::npos) {
            return i;
        }
    }
    return std::nullopt;
}

double wallNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// One look as the edge saw it.
struct Look {
    double arrival = 0;
    std::string target;
    ImitationEdgeCache::Served served;
};

struct DialRow {
    double at = 0;
    std::size_t month = 0;
    std::string health;
};

struct Lock {
    double at = 0;
    std::size_t month = 0;
    double ttl = 0;
};

// The watch's owner: takes everything, keeps the dial's rows and the periods it locked on.
class WallOwner : public MonitorDelegate {
  public:
    void monitorFoundOpenings(const std::vector<Card>&) override {}
    void monitorWantsPrewarm(const std::string&) override {}
    bool monitorShouldPause() override { return false; }
    void monitorWantsAuthCheck() override {}
    bool monitorPush(const PageMessage::Wire& message) override {
        note(message);
        if (const JSONValue* items = message.find("items");
            items != nullptr && items->arrayValue() != nullptr) {
            for (const JSONValue& item : *items->arrayValue()) {
                if (const JSONValue* text = item.find("text");
                    text != nullptr && text->stringValue() != nullptr) {
                    noteLine(*text->stringValue());
                }
            }
        }
        return true;
    }
    void monitorPost(const PageMessage::Wire& message) override { note(message); }
    bool monitorSetCacheDial(const std::vector<CacheDialUnit>& units) override {
        const double now = wallNow();
        std::lock_guard lock(mutex_);
        for (const CacheDialUnit& unit : units) {
            for (std::size_t i = 0; i < watchedMonths().size(); ++i) {
                if (watchedMonths()[i].campground == unit.campground &&
                    watchedMonths()[i].monthLabel == unit.month) {
                    dial_.push_back(DialRow{now, i, unit.health});
                }
            }
        }
        return true;
    }

    std::vector<DialRow> dial() const {
        std::lock_guard lock(mutex_);
        return dial_;
    }
    std::vector<Lock> locks() const {
        std::lock_guard lock(mutex_);
        return locks_;
    }
    // How long after the tracker's predicted moment each look was sent, with when it was told.
    std::vector<std::pair<double, double>> sendLate() const {
        std::lock_guard lock(mutex_);
        return sendLate_;
    }

  private:
    void note(const PageMessage::Wire& message) {
        if (const JSONValue* text = message.find("text");
            text != nullptr && text->stringValue() != nullptr) {
            noteLine(*text->stringValue());
        }
    }
    // "cache_state | campground=Upper Pines | month=2027-07 | event=confidence_change |
    // confidence=learning→reliable | ttl=15.0s"
    void noteLine(const std::string& line) {
        // "REC CACHE OBSERVE | campground=... | month=... | ... | send_late=+0.012s | ..."
        if (line.rfind("REC CACHE OBSERVE", 0) == 0) {
            if (gLines != nullptr) {
                std::fprintf(gLines, "%.3f %s\n", wallNow(), line.c_str());
            }
            const std::size_t at = line.find("| send_late=");
            if (at != std::string::npos && line[at + 12] != '?') {
                std::lock_guard lock(mutex_);
                sendLate_.emplace_back(wallNow(), std::atof(line.c_str() + at + 12));
            }
            return;
        }
        if (line.rfind("cache_state |", 0) != 0 || line.find("→reliable") == std::string::npos) {
            return;
        }
        const std::size_t ttlAt = line.find("ttl=");
        if (ttlAt == std::string::npos) {
            return;
        }
        for (std::size_t i = 0; i < watchedMonths().size(); ++i) {
            const WatchedMonth& month = watchedMonths()[i];
            if (line.find("campground=" + month.campground + " |") != std::string::npos &&
                line.find("month=" + month.monthKey) != std::string::npos) {
                std::lock_guard lock(mutex_);
                locks_.push_back(Lock{wallNow(), i, std::atof(line.c_str() + ttlAt + 4)});
            }
        }
    }

    mutable std::mutex mutex_;
    std::vector<DialRow> dial_;
    std::vector<Lock> locks_;
    std::vector<std::pair<double, double>> sendLate_;
};

class NoBanners : public BannerPoster {
  public:
    void post(const std::string&, const std::string&) override {}
};

JSONValue searchEntry(const std::string& start, const std::string& end,
                      const std::string& campground) {
    return JSONReader::parse(R"({"start":")" + start + R"(","end":")" + end +
                             R"(","min":1,"campgrounds":[")" + campground + R"("]})")
        .value_or(JSONValue());
}

// Upper Pines from late July into August (two months) and Stone Cellar within July.
Settings threeMonths() {
    Settings settings;
    settings.showPolling = true;  // every look's line, with how late it was sent
    settings.customCampgrounds.set("Upper Pines", "232447");
    settings.customCampgrounds.set("Stone Cellar", "233232");
    settings.enabledCampgrounds = {"Upper Pines", "Stone Cellar"};
    settings.dateRanges = {searchEntry("2027-07-20", "2027-08-10", "Upper Pines"),
                           searchEntry("2027-07-09", "2027-07-26", "Stone Cellar")};
    return settings;
}

struct Figures {
    std::vector<double> lags;
    std::vector<double> perMonthMinuteLooks;  // one per month and round
    int64_t dialRows = 0;
    int64_t dialOk = 0;
    int64_t dialOkWhileLate = 0;
    std::vector<double> sendLate;
    std::vector<std::string> lockNotes;
    int64_t locksOnAMultiple = 0;  // on 1.5 lifetimes or more
};

void runRound(const EdgeKind& kind, double minutes, std::uint64_t seed,
              ImitationEdgeCache::Options::AgeCount ageCount, Figures& figures) {
    testing::TempAppFolder folder;
    RunContext::Values values;
    values.appDir = folder.appDir();
    values.appDirLegacy = folder.legacyDir();
    std::shared_ptr<RunContext> context = RunContext::make(values);

    std::map<std::string, std::string> documents;
    for (const WatchedMonth& month : watchedMonths()) {
        documents[month.campgroundID + "|" + month.monthKey] = readFixtureMonthMovedTo(
            "month_" + month.campgroundID + "_2023-09.json", month.monthKey);
    }
    ImitationEdgeCache::Options options;
    options.lifetimeSeconds = kind.lifetime;
    options.epoch = 0;
    options.timing = ImitationEdgeCache::Timing::grid;
    options.birthDelayLowSeconds = kind.delayLow;
    options.birthDelayHighSeconds = kind.delayHigh;
    options.phasePerPath = true;
    options.seed = seed;
    options.ageCount = ageCount;
    auto edge = std::make_shared<ImitationEdgeCache>(
        wallNow,
        [&documents](std::uint64_t, const ImitationRequest& request) {
            std::string document = R"({"campsites":{},"count":0})";
            if (const auto index = monthOfTarget(request.target)) {
                const WatchedMonth& month = watchedMonths()[*index];
                document = documents.at(month.campgroundID + "|" + month.monthKey);
            }
            return ImitationAnswer::json(document).gzip();
        },
        options);

    std::mutex looksMutex;
    std::vector<std::vector<Look>> looks(watchedMonths().size());
    ImitationService service;
    service.setFallback([&](const ImitationRequest& request) {
        ImitationEdgeCache::Served served;
        ImitationAnswer answer = edge->answer(request, served);
        if (const auto index = monthOfTarget(request.target)) {
            std::lock_guard lock(looksMutex);
            looks[*index].push_back(Look{wallNow(), request.target, served});
        }
        return answer;
    });
    testing::ServiceOriginOverride origin(service.origin().c_str(), context);
    std::shared_ptr<BannerPoster> previousBanners =
        NativeBanner::install(std::make_shared<NoBanners>());

    auto owner = std::make_shared<WallOwner>();
    auto engine = std::make_shared<std::mt19937_64>(seed);
    const double start = wallNow();
    std::shared_ptr<Monitor> watch = context->withValue([&] {
        auto fetcher = std::make_shared<RecGovFetcher>(Limiters::rec());
        return Monitor::make(threeMonths(), owner, fetcher, [engine] {
            return static_cast<double>((*engine)() >> 11) * 0x1.0p-53;
        });
    });
    context->withValue([&] { watch->start(); });
    std::this_thread::sleep_for(std::chrono::duration<double>(minutes * 60));
    const double until = wallNow();
    watch->stop(true);
    watch->waitUntilFinished();
    service.stop();
    NativeBanner::install(previousBanners);

    // Lags of the copies born after the learning and at least a lifetime before the end.
    std::vector<std::vector<std::pair<double, double>>> lagsByMonth(watchedMonths().size());
    for (std::size_t i = 0; i < looks.size(); ++i) {
        std::vector<Look>& seen = looks[i];
        std::sort(seen.begin(), seen.end(),
                  [](const Look& a, const Look& b) { return a.arrival < b.arrival; });
        if (seen.empty()) {
            continue;
        }
        const ImitationEdgeCache::Served& any = seen.front().served;
        const double phase =
            any.changedAt - static_cast<double>(any.generation) * options.lifetimeSeconds;
        int64_t counted = 0;
        for (const Look& look : seen) {
            counted += look.arrival >= start + LEARNING_SECONDS ? 1 : 0;
        }
        figures.perMonthMinuteLooks.push_back(static_cast<double>(counted) /
                                              ((until - start - LEARNING_SECONDS) / 60));
        for (auto g = static_cast<std::uint64_t>(
                 std::ceil((start + LEARNING_SECONDS - phase) / options.lifetimeSeconds));
             ; ++g) {
            const double changedAt = phase + static_cast<double>(g) * options.lifetimeSeconds;
            if (changedAt + options.lifetimeSeconds > until) {
                break;
            }
            // Generation g as the edge served it just before the next change: born by then.
            const double birth =
                edge->servedAt(seen.front().target, changedAt + options.lifetimeSeconds * 0.999)
                    .bornAt;
            const auto first = std::find_if(seen.begin(), seen.end(), [&](const Look& look) {
                return look.served.generation >= g;
            });
            if (first == seen.end()) {
                break;
            }
            const double lag = first->arrival - birth;
            figures.lags.push_back(lag);
            lagsByMonth[i].emplace_back(birth, lag);
        }
    }

    for (const DialRow& row : owner->dial()) {
        if (row.at < start + LEARNING_SECONDS) {
            continue;
        }
        figures.dialRows += 1;
        if (row.health != "ok") {
            continue;
        }
        figures.dialOk += 1;
        int64_t inMinute = 0;
        int64_t late = 0;
        for (const auto& [birth, lag] : lagsByMonth[row.month]) {
            if (birth + lag <= row.at && birth + lag > row.at - 60) {
                inMinute += 1;
                late += lag > 1 ? 1 : 0;
            }
        }
        figures.dialOkWhileLate += inMinute >= 2 && late == inMinute ? 1 : 0;
    }
    for (const auto& [at, late] : owner->sendLate()) {
        if (at >= start + LEARNING_SECONDS) {
            figures.sendLate.push_back(late);
        }
    }
    for (const Lock& lock : owner->locks()) {
        const bool multiple = lock.ttl >= 1.5 * options.lifetimeSeconds;
        figures.locksOnAMultiple += multiple ? 1 : 0;
        char note[160];
        std::snprintf(note, sizeof note, "%s %s locked on %.1f s after %.0f s%s",
                      watchedMonths()[lock.month].campground.c_str(),
                      watchedMonths()[lock.month].monthKey.c_str(), lock.ttl, lock.at - start,
                      multiple ? " (a multiple)" : "");
        figures.lockNotes.emplace_back(note);
    }
}

}  // namespace
}  // namespace tarnbell

int main(int argc, char** argv) {
    using namespace tarnbell;
    std::string edgeName = "busy";
    double minutes = 18;
    int rounds = 1;
    std::uint64_t seed = 1;
    auto ageCount = ImitationEdgeCache::Options::AgeCount::fromBirth;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](const char* flag) -> std::optional<std::string> {
            const std::string prefix = std::string(flag) + "=";
            return arg.rfind(prefix, 0) == 0 ? std::optional(arg.substr(prefix.size()))
                                             : std::nullopt;
        };
        if (auto v = value("--edge")) {
            edgeName = *v;
        } else if (auto v = value("--minutes")) {
            minutes = std::atof(v->c_str());
        } else if (auto v = value("--rounds")) {
            rounds = std::atoi(v->c_str());
        } else if (auto v = value("--seed")) {
            seed = std::strtoull(v->c_str(), nullptr, 10);
        } else if (auto v = value("--age")) {
            ageCount = *v == "date" ? ImitationEdgeCache::Options::AgeCount::fromDateSecond
                                    : ImitationEdgeCache::Options::AgeCount::fromBirth;
        } else if (auto v = value("--lines")) {
            gLines = std::fopen(v->c_str(), "w");
        } else {
            std::fprintf(stderr, "watch_wall_bench: unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    const std::optional<EdgeKind> kind = edgeNamed(edgeName);
    if (!kind || !(minutes > 2.5) || rounds < 1) {
        std::fprintf(stderr,
                     "usage: watch_wall_bench [--edge=busy|late|lifetimeN] [--minutes=M > 2.5] "
                     "[--rounds=R] [--seed=S]\n");
        return 2;
    }
    Figures figures;
    for (int round = 0; round < rounds; ++round) {
        runRound(*kind, minutes, seed + static_cast<std::uint64_t>(round), ageCount, figures);
        std::printf("round %d of %d done: %zu copies judged so far\n", round + 1, rounds,
                    figures.lags.size());
        std::fflush(stdout);
    }
    const std::vector<double>& lags = figures.lags;
    auto at = [&](double q) { return bench::quantileOf(lags, q); };
    double looks = 0;
    for (const double each : figures.perMonthMinuteLooks) {
        looks += each;
    }
    looks /= std::max<std::size_t>(figures.perMonthMinuteLooks.size(), 1);
    std::printf(
        "edge %s (Age from the %s), %d round(s) of %.1f min, 3 months: lag median %.3f s, p90 %.3f "
        "s, p95 "
        "%.3f s, p99 %.3f s over %zu copies; %.2f looks/month/min after the first two "
        "minutes; over 1 s: %lld\n",
        kind->name.c_str(),
        ageCount == ImitationEdgeCache::Options::AgeCount::fromBirth ? "birth" : "Date's second",
        rounds, minutes, bench::median(lags), at(0.9), at(0.95), at(0.99), lags.size(), looks,
        static_cast<long long>(
            std::count_if(lags.begin(), lags.end(), [](double lag) { return lag > 1; })));
    const std::vector<double>& late = figures.sendLate;
    auto lateAt = [&](double q) { return bench::quantileOf(late, q); };
    std::printf(
        "sent after the tracker's predicted moment (%zu looks with one): p10 %+.3f s, "
        "median %+.3f s, p90 %+.3f s\n",
        late.size(), lateAt(0.1), lateAt(0.5), lateAt(0.9));
    std::printf(
        "dial: %lld rows after the first two minutes, %lld \"ok\", %lld \"ok\" for a month "
        "whose copies of the minute before all came over 1 s late\n",
        static_cast<long long>(figures.dialRows), static_cast<long long>(figures.dialOk),
        static_cast<long long>(figures.dialOkWhileLate));
    std::printf("locks: %lld on a multiple of the lifetime\n",
                static_cast<long long>(figures.locksOnAMultiple));
    for (const std::string& note : figures.lockNotes) {
        std::printf("  %s\n", note.c_str());
    }
    return 0;
}
