#include "core/watch/monitor.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "core/base/day.h"
#include "core/watch/availability_sweeper.h"

namespace tarnbell {

std::shared_ptr<Monitor> Monitor::make(Settings settings, std::weak_ptr<MonitorDelegate> delegate,
                                       std::shared_ptr<AvailabilityFetcher> fetcher,
                                       RandomSource rng, std::shared_ptr<WatchSweeper> sweeper) {
    return std::make_shared<Monitor>(Token(), std::move(settings), std::move(delegate),
                                     std::move(fetcher), std::move(rng), std::move(sweeper));
}

Monitor::Monitor(Token, Settings settings, std::weak_ptr<MonitorDelegate> delegate,
                 std::shared_ptr<AvailabilityFetcher> fetcher, RandomSource rng,
                 std::shared_ptr<WatchSweeper> sweeper)
    : settingsBox_(std::move(settings)),
      lifecycle_(MonitorLifecycle::make()),
      delegate_(std::move(delegate)),
      fetcher_(std::move(fetcher)),
      rng_(std::move(rng)),
      heartbeatOK_(std::make_shared<Locked<bool>>(false)),
      context_(RunContext::current()),
      sweeper_(sweeper ? std::move(sweeper) : std::make_shared<AvailabilitySweeper>()) {
    const double created = Clock::now();
    loop_.lastCooldown = created;
    health_.lastDataAt = created;
}

Monitor::~Monitor() = default;

// ---- Control ----

void Monitor::start() {
    const bool claimed = runControl_.with([this](RunControlState& control) {
        if (control.didClaimStart || control.stopWasRequested) {
            return false;
        }
        control.didClaimStart = true;
        control.workerAlive = true;
        stopEvent_.clear();
        return true;
    });
    if (!claimed) {
        return;
    }
    // The worker keeps the watch alive until it has run, whatever the owner does meanwhile.
    auto keeper = std::make_shared<Locked<std::shared_ptr<Monitor>>>(shared_from_this());
    std::shared_ptr<RunContext> context = context_;
    const bool started = lifecycle_->start([keeper, context] {
        context->withValue([&] {
            std::shared_ptr<Monitor> watch = keeper->get();
            keeper->set(nullptr);
            if (watch) {
                watch->workerMain();
            }
        });
    });
    if (!started) {
        if (std::shared_ptr<Monitor> watch = keeper->get()) {
            watch->runControl_.with([](RunControlState& control) {
                control.workerAlive = false;
                return 0;
            });
        }
    }
}

void Monitor::stop(bool byUser) {
    stoppedByUserBox_.set(byUser);
    const bool startClaimed = runControl_.with([this](RunControlState& control) {
        control.stopWasRequested = true;
        stopEvent_.set();
        checkNowEvent_.set();
        return control.didClaimStart;
    });
    lifecycle_->requestStop(startClaimed);
}

bool Monitor::isRunning() const {
    return runControl_.read([](const RunControlState& control) { return control.workerAlive; });
}

void Monitor::requestCheckNow() {
    checkNowEvent_.set();
}

void Monitor::workerMain() {
    bool failed = false;
    try {
        runLoop();
    } catch (...) {
        failed = true;
    }
    if (failed) {
        try {
            pushOnly(
                "The watch stopped because of an unexpected error. Press Start Watching to pick "
                "it up again.",
                LogKind::activity);
            push(PageMessage::running(false));
            status("Stopped.", StatusTone::idle);
        } catch (...) {
            // Nothing more can be told; the watch still counts as stopped below.
        }
    }
    runControl_.with([](RunControlState& control) {
        control.workerAlive = false;
        return 0;
    });
}

// ---- Page messages ----

bool Monitor::push(const PageMessage::Wire& wire) {
    if (std::shared_ptr<MonitorDelegate> owner = delegate()) {
        return owner->monitorPush(wire);
    }
    return false;
}

void Monitor::post(const PageMessage& message) {
    if (std::shared_ptr<MonitorDelegate> owner = delegate()) {
        owner->monitorPost(message.wire);
    }
}

bool Monitor::setCards(const std::vector<Card>& cards, const std::string& checkedAt) {
    std::shared_ptr<MonitorDelegate> owner = delegate();
    return owner && owner->monitorSetCards(cards, checkedAt);
}

bool Monitor::setNearby(const std::vector<Card>& cards, const std::string& at,
                        const std::string& window, int64_t opened, int64_t closed) {
    std::shared_ptr<MonitorDelegate> owner = delegate();
    return owner && owner->monitorSetNearby(cards, at, window, opened, closed);
}

bool Monitor::setCacheDial(const std::vector<CacheDialUnit>& units) {
    std::shared_ptr<MonitorDelegate> owner = delegate();
    return owner && owner->monitorSetCacheDial(units);
}

void Monitor::pushOnly(const std::string& text, LogKind kind) {
    push(PageMessage::log(text, kind, clockStamp(Clock::now())));
}

void Monitor::pushOnly(const std::string& text, LogKind kind, const std::string& campground) {
    push(PageMessage::log(text, kind, clockStamp(Clock::now()), campground));
}

void Monitor::logMany(const std::vector<LogLine>& lines, int cap) {
    if (lines.empty()) {
        return;
    }
    const std::string at = clockStamp(Clock::now());
    const std::size_t shown = cap < 0 ? 0 : std::min(lines.size(), static_cast<std::size_t>(cap));
    std::vector<PageMessage::Wire> items;
    items.reserve(shown + 1);
    for (std::size_t i = 0; i < shown; ++i) {
        const LogLine& line = lines[i];
        std::optional<std::string_view> campground;
        if (line.campground) {
            campground = *line.campground;
        }
        items.push_back(PageMessage::logItem(line.text, line.kind, at, campground));
    }
    if (lines.size() > shown) {
        const std::string more = "…and " + std::to_string(lines.size() - shown) +
                                 " more this check (full detail in the log file).";
        items.push_back(PageMessage::logItem(more, lines.front().kind, at));
    }
    push(PageMessage::logs(std::move(items)));
}

void Monitor::status(const std::string& text, StatusTone tone, std::optional<double> nextEpoch,
                     std::optional<double> sweepEpoch) {
    push(PageMessage::status(text, tone, nextEpoch, sweepEpoch));
}

// ---- The sweep seam ----

SweepResult Monitor::sweep(const std::vector<WatchTarget>& targets, std::set<std::string>& seen,
                           bool first) {
    try {
        return sweeper_->sweep(*this, targets, seen, first);
    } catch (const std::exception& error) {
        return SweepResult::failed(error.what());
    } catch (...) {
        return SweepResult::failed("unknown error");
    }
}

void Monitor::pushCacheDial() {
    sweeper_->pushCacheDial(*this);
}

void Monitor::refreshCacheDial() {
    sweeper_->refreshCacheDial(*this);
}

}  // namespace tarnbell
