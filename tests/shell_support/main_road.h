#pragma once

// The system's main road, end to end, for the tests and the benchmark: one origin in front of
// the imitation booking site and the imitation reservation service, whose month documents come
// through an imitation edge cache that publishes a new generation each 15 s; the hub runs the
// real watch on one watched search and owns a real booking window on the site. A test publishes
// openings at the edge's next generation and waits for what the system does with them.
//
// Everything is used on the main thread, inside run(), which binds the fixture's application
// folder.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/model/session_watching.h"
#include "core/model/settings_store.h"
#include "core/model/ui_channel.h"
#include "core/openings/alert_seams.h"
#include "core/openings/alert_sound.h"
#include "core/openings/keep_awake.h"
#include "core/watch/monitor.h"
#include "shell/bridge/booking_ownership.h"
#include "shell/bridge/bridge_hub.h"
#include "shell/bridge/qt_main_queue.h"
#include "tests/shell_support/browser_fixture.h"
#include "tests/shell_support/recording_ui_channel.h"
#include "tests/support/fake_alert_services.h"
#include "tests/support/hang_limit.h"
#include "tests/support/imitation_service.h"
#include "tests/support/manual_clock.h"
#include "tests/support/manual_timer_queue.h"
#include "tests/support/one_origin_front.h"
#include "tests/support/scoped_main_queue.h"

namespace tarnbell::testing {

inline double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The hub's view of the sign-in as the site showed it to the booking window. It stands in for the
// session watcher, which reads the same header through its own page script.
class SiteSignIn : public SessionWatching {
  public:
    AuthState state() override { return state_.get(); }
    void nudge() override {}
    bool sessionChanging() override { return false; }
    void set(AuthState state) { state_.set(state); }

  private:
    Locked<AuthState> state_{AuthState::unknown};
};

class MainRoad {
  public:
    static constexpr const char* CAMPGROUND = "Tarn Hollow";
    static constexpr const char* CAMPGROUND_ID = "990001";
    // Campsites of the campground and their site names: 880101 is site "101", and so on.
    static inline const std::vector<std::string> CAMPSITES = {"880101", "880102", "880103"};
    static constexpr double EDGE_LIFETIME_SECONDS = 15;

    explicit MainRoad(ImitationBookingSite::Script script = {})
        : f(withStayMonth(std::move(script))),
          front(service.origin(), f.site.origin()),
          origin_(front.origin().c_str(), f.folder.context()),
          queue_(std::make_shared<QtMainQueue>()),
          timerClock_(ManualClock::make()),
          timers(std::make_shared<ManualTimerQueue>(timerClock_)) {
        // A window lets its pages report their commit only from the origins named when it was
        // made, and the fixture made this one for the booking site alone: made again for the
        // front, as the application makes its window once its origin is set.
        f.window = std::make_unique<WebWindow>(f.profile, &f.sleep);
        f.window->makeWindow(QStringLiteral("Recreation.gov"), QSize(1200, 850), true);
        edge = std::make_shared<ImitationEdgeCache>(
            [] { return wallSeconds(); },
            [this](std::uint64_t generation, const ImitationRequest& request) {
                return ImitationAnswer::json(monthDocument(generation, request)).gzip();
            },
            ImitationEdgeCache::Options{EDGE_LIFETIME_SECONDS, 0, ImitationEdgeCache::Timing::grid,
                                        "DEN52-P2"});
        service.setFallback(ImitationEdgeCache::handler(edge));
        previousBanners_ = NativeBanner::install(banners);
        previousAwake_ = KeepAwake::install(keepAwake);
        Sounds::install(sound, [](std::string_view) { return std::string("/alert/hawk.wav"); });

        hub = BridgeAPI::make();
        hub->setMakeWatch(defaultWatchFactory());
        hub->attachNativeChannel(channel);
        side = BookingOwnership::make(hub);
        hub->attachBookingSide(side, timers);
        // As at launch, the booking window waits hidden until a grab shows it.
        f.window->hide();
        side->adopt(f.window.get());
        side->setCartStatusObserver([seen = cartSeen](const CartStatusSnapshot& snapshot) {
            std::lock_guard lock(seen->mutex);
            seen->snapshots.push_back(snapshot);
        });
        hub->attachSessionWatcher(signIn_);
    }

    ~MainRoad() {
        f.folder.run([&] {
            if (auto watch = hub->currentWatch()) {
                watch->stop();
                if (auto monitor = std::dynamic_pointer_cast<MonitorWatchSession>(watch)) {
                    monitor->monitor()->waitUntilFinished();
                }
            }
            side->adopt(nullptr);
            hub->attachBookingSide(nullptr);
        });
        pumpFor(100);
        Sounds::install(nullptr);
        KeepAwake::install(previousAwake_);
        NativeBanner::install(previousBanners_);
    }

    template <typename F>
    decltype(auto) run(F&& body) {
        return f.folder.run(std::forward<F>(body));
    }

    // The booking window opens the site and finds itself signed in (the site's header shows the
    // account, not a log-in button); the hub then sees the browser signed in.
    bool signIn() {
        f.window->load(QUrl(QString::fromStdString(front.origin() + "/")));
        if (!f.waitReady()) {
            return false;
        }
        // The header comes with the site's application script, a little after the page.
        std::optional<std::string> state;
        pumpUntil([&] {
            state = f.text(
                "(function(){var h=document.querySelector('header');"
                "return h ? (h.querySelector('.account') ? 'in' : 'out') : 'unknown';})()");
            return state != std::optional<std::string>("unknown");
        });
        const bool in = state == std::optional<std::string>("in");
        signIn_->set(in ? AuthState::signedIn : AuthState::signedOut);
        return in;
    }

    // "start_watching" for the stay, from the interface's side, automatic add-to-cart armed or
    // not; the campground was added earlier by its facility number.
    QVariantMap startWatching(bool armed) {
        SettingsStore::shared()->mutate(
            [](Settings& settings) { settings.customCampgrounds.set(CAMPGROUND, CAMPGROUND_ID); });
        QVariantMap search{{"start", QString::fromStdString(iso(8))},
                           {"end", QString::fromStdString(iso(14))},
                           {"campgrounds", QStringList{CAMPGROUND}}};
        QVariantMap settings{{"enabled_campgrounds", QStringList{CAMPGROUND}},
                             {"date_ranges", QVariantList{search}},
                             {"auto_open", armed},
                             {"crazy_mode", false},
                             {"crazy_rehearse", false},
                             {"auto_sign_in", true},
                             {"accessible_ok", false}};
        auto reply = hub->call("start_watching", QVariantList{settings});
        return reply.ok()
                   ? reply.value()
                   : QVariantMap{{"refused", QString::fromStdString(reply.error().description())}};
    }

    // Waits until the watch has read the month at least once, so that what is published next is
    // new to it.
    bool waitForFirstLook(int ms = HANG_MS) {
        return pumpUntil([&] { return edge->originFetches() > 0; }, ms);
    }

    // The campsites open on the 10th and 11th of the stay month from the edge's next generation
    // on (or the one `ahead` generations later); answers the moment that generation is published
    // (wall-clock seconds).
    double publish(const std::set<std::string>& campsites, int ahead = 1) {
        std::lock_guard lock(mutex_);
        published_ = campsites;
        const std::uint64_t from = edge->gridGeneration(wallSeconds()) + ahead;
        publishFrom_ = from;
        return edge->gridPublishedAt(from);
    }
    // When the watch first asked for the month of the published generation (wall-clock
    // seconds); none before.
    std::optional<double> seenAt() {
        std::lock_guard lock(mutex_);
        return seenAt_;
    }
    // Seconds from that first look to the first request at the front whose path begins with
    // `prefix` (and whose method is `method`); none when either has not happened.
    std::optional<double> sinceSeen(const std::string& prefix, const std::string& method) {
        std::chrono::steady_clock::time_point seen;
        {
            std::lock_guard lock(mutex_);
            if (!seenAt_) {
                return std::nullopt;
            }
            seen = seenAtSteady_;
        }
        auto arrival = front.first(prefix, method);
        if (!arrival) {
            return std::nullopt;
        }
        return std::chrono::duration<double>(arrival->at - seen).count();
    }

    // The same first look on the steady clock, for timing things against it; none before.
    std::optional<std::chrono::steady_clock::time_point> seenAtSteady() {
        std::lock_guard lock(mutex_);
        return seenAt_ ? std::optional(seenAtSteady_) : std::nullopt;
    }
    // Every request at the front from that first look on, each with its seconds since the look:
    // where the time of the booking goes.
    std::vector<std::pair<OneOriginFront::Arrival, double>> arrivalsSinceSeen() {
        std::chrono::steady_clock::time_point seen;
        {
            std::lock_guard lock(mutex_);
            if (!seenAt_) {
                return {};
            }
            seen = seenAtSteady_;
        }
        std::vector<std::pair<OneOriginFront::Arrival, double>> out;
        for (auto& arrival : front.arrivals()) {
            if (arrival.at >= seen) {
                const double since = std::chrono::duration<double>(arrival.at - seen).count();
                out.emplace_back(std::move(arrival), since);
            }
        }
        return out;
    }

    std::optional<CartStatusPhase> phase() {
        auto snapshot = side->cartStatusSnapshot();
        return snapshot.attempt ? std::optional(snapshot.attempt->phase) : std::nullopt;
    }
    bool waitForHold(int ms = HANG_MS) {
        return pumpUntil([&] { return phase() == CartStatusPhase::inCart; }, ms);
    }
    std::vector<CartStatusSnapshot> cartSnapshots() {
        std::lock_guard lock(cartSeen->mutex);
        return cartSeen->snapshots;
    }

    // The stay: the 10th and 11th of the month after next (check-out on the 12th).
    static std::string monthKey() {
        const std::time_t now = std::time(nullptr);
        std::tm parts{};
        gmtime_r(&now, &parts);
        int year = parts.tm_year + 1900;
        int month = parts.tm_mon + 1 + 2;
        if (month > 12) {
            month -= 12;
            year += 1;
        }
        char text[24];
        std::snprintf(text, sizeof text, "%04d-%02d", year, month);
        return text;
    }
    static std::string iso(int day) {
        char text[16];
        std::snprintf(text, sizeof text, "%02d", day);
        return monthKey() + "-" + text;
    }
    static std::string siteOf(const std::string& campsite) { return campsite.substr(3); }

    BrowserFixture f;
    ImitationService service;
    OneOriginFront front;
    std::shared_ptr<ImitationEdgeCache> edge;
    std::shared_ptr<RecordingBannerPoster> banners = std::make_shared<RecordingBannerPoster>();
    std::shared_ptr<FakeKeepAwakeService> keepAwake = std::make_shared<FakeKeepAwakeService>();
    std::shared_ptr<FakeSoundOutput> sound = std::make_shared<FakeSoundOutput>();
    std::shared_ptr<RecordingChannel> channel = std::make_shared<RecordingChannel>();

  private:
    static ImitationBookingSite::Script withStayMonth(ImitationBookingSite::Script script) {
        script.firstMonth = monthKey();
        return script;
    }

    // The month as the service's origin has it in a generation: every night of the stay month
    // reserved, except the published campsites' 10th and 11th once their generation came.
    std::string monthDocument(std::uint64_t generation, const ImitationRequest& request) {
        const std::string month = monthKey();
        if (request.path.find(std::string("/campground/") + CAMPGROUND_ID + "/") ==
                std::string::npos ||
            request.query.find("start_date=" + month) == std::string::npos) {
            return R"({"campsites":{},"count":0})";
        }
        std::set<std::string> open;
        {
            std::lock_guard lock(mutex_);
            if (generation >= publishFrom_) {
                open = published_;
                // The edge asks its origin at the first request of each generation.
                if (!seenAt_) {
                    seenAt_ = wallSeconds();
                    seenAtSteady_ = std::chrono::steady_clock::now();
                }
            }
        }
        std::string out = R"({"campsites":{)";
        for (size_t i = 0; i < CAMPSITES.size(); ++i) {
            const std::string& id = CAMPSITES[i];
            out += i ? ",\"" : "\"";
            out += id;
            out += "\":{\"availabilities\":{";
            for (int day = 1; day <= 28; ++day) {
                const bool available = open.count(id) && (day == 10 || day == 11);
                out += day > 1 ? ",\"" : "\"";
                out += iso(day);
                out += available ? "T00:00:00Z\":\"Available\"" : "T00:00:00Z\":\"Reserved\"";
            }
            out += "},\"campsite_id\":\"" + id + "\",\"site\":\"" + siteOf(id) +
                   "\",\"loop\":\"Loop A\",\"campsite_type\":\"STANDARD NONELECTRIC\"," +
                   "\"type_of_use\":\"Overnight\"}";
        }
        return out + "},\"count\":" + std::to_string(CAMPSITES.size()) + "}";
    }

  public:
    ServiceOriginOverride origin_;
    ScopedMainQueue queue_;
    std::shared_ptr<ManualClock> timerClock_;
    // The hold timers wait here, so a test can see them armed without waiting minutes.
    std::shared_ptr<ManualTimerQueue> timers;
    std::shared_ptr<BridgeAPI> hub;
    std::shared_ptr<BookingOwnership> side;

  private:
    struct CartSeen {
        std::mutex mutex;
        std::vector<CartStatusSnapshot> snapshots;
    };
    std::shared_ptr<CartSeen> cartSeen = std::make_shared<CartSeen>();
    std::shared_ptr<SiteSignIn> signIn_ = std::make_shared<SiteSignIn>();
    std::shared_ptr<BannerPoster> previousBanners_;
    std::shared_ptr<KeepAwakeService> previousAwake_;
    std::mutex mutex_;
    std::set<std::string> published_;
    std::uint64_t publishFrom_ = std::numeric_limits<std::uint64_t>::max();
    std::optional<double> seenAt_;
    std::chrono::steady_clock::time_point seenAtSteady_;
};

}  // namespace tarnbell::testing
