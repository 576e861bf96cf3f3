/*
 * Wraps a Monitor as a WatchSession by plain forwarding, and supplies the factory that builds the
 * pair. The factory only builds: the caller must still call start() on the session it gets.
 */
#include "shell/bridge/watch_session.h"

#include <random>

#include "core/service/rate_limiter.h"
#include "core/service/rec_gov_fetcher.h"
#include "core/watch/monitor.h"

namespace tarnbell {

MonitorWatchSession::MonitorWatchSession(std::shared_ptr<Monitor> monitor)
    : monitor_(std::move(monitor)) {}

void MonitorWatchSession::start() {
    monitor_->start();
}
void MonitorWatchSession::stop() {
    monitor_->stop(true);
}
bool MonitorWatchSession::isRunning() {
    return monitor_->isRunning();
}
void MonitorWatchSession::requestCheckNow() {
    monitor_->requestCheckNow();
}
void MonitorWatchSession::pushOnly(const std::string& text, LogKind kind) {
    monitor_->pushOnly(text, kind);
}
Settings MonitorWatchSession::settings() {
    return monitor_->settings();
}
void MonitorWatchSession::setSettings(Settings settings) {
    monitor_->setSettings(std::move(settings));
}
bool MonitorWatchSession::stopRequested() {
    return monitor_->stopRequested();
}
bool MonitorWatchSession::superseded() {
    return monitor_->superseded();
}
void MonitorWatchSession::setSuperseded(bool value) {
    monitor_->setSuperseded(value);
}

WatchFactory defaultWatchFactory() {
    return [](const Settings& settings, std::weak_ptr<MonitorDelegate> delegate) {
        // The fetcher is new for each watch while the limiter comes from a shared accessor, so a
        // replaced watch and its successor draw on one request allowance.
        auto fetcher = std::make_shared<RecGovFetcher>(Limiters::rec());
        // One generator per watch, used only on its worker thread.
        auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
        // 53 random bits scaled by 2^-53: never 1, which a distribution may round up to.
        Monitor::RandomSource rng = [engine] {
            // Copies of this function share one engine through the pointer, so they continue one
            // sequence instead of repeating it. The shift keeps the top 53 of 64 bits, so results
            // run from 0 to (2^53 - 1) / 2^53.
            return static_cast<double>((*engine)() >> 11) * 0x1.0p-53;
        };
        return std::static_pointer_cast<WatchSession>(std::make_shared<MonitorWatchSession>(
            Monitor::make(settings, std::move(delegate), std::move(fetcher), std::move(rng))));
    };
}

}  // namespace tarnbell
