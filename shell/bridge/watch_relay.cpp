/*
 * Passes the watch's calls on to the booking decision or to a part of the hub, and gives back the
 * answer where a call has one. It keeps two references and no state of its own, so both objects
 * must outlive it.
 */
#include "shell/bridge/watch_relay.h"

#include "core/base/run_context.h"
#include "shell/bridge/booking_decision.h"
#include "shell/bridge/bridge_hub.h"

namespace tarnbell {

void WatchRelay::monitorFoundOpenings(const std::vector<Card>& cards) {
    decision_.foundOpenings(cards);
}

std::set<std::string> WatchRelay::monitorConsumeOwnCartClosure(const Card& card) {
    return decision_.consumeOwnCartClosure(card);
}

void WatchRelay::monitorWantsPrewarm(const std::string& url) {
    decision_.prewarm(url);
}

void WatchRelay::monitorWatchSpans(const std::map<std::string, std::vector<Span>>& spans) {
    decision_.watchSpans(spans);
}

bool WatchRelay::monitorShouldPause() {
    return hub_.bookingState().grabActive(Clock::now());
}

void WatchRelay::monitorWantsAuthCheck() {
    // The local shared pointer keeps the watcher alive through nudge() even if the hub lets go of
    // it meanwhile. With no watcher the request is dropped.
    if (std::shared_ptr<SessionWatching> watcher = hub_.auth()) {
        watcher->nudge();
    }
}

bool WatchRelay::monitorPush(const PageMessage::Wire& message) {
    return hub_.channel().push(message);
}

void WatchRelay::monitorPost(const PageMessage::Wire& message) {
    hub_.channel().post(message);
}

bool WatchRelay::monitorSetCards(const std::vector<Card>& cards, const std::string& checkedAt) {
    return hub_.channel().setCards(cards, checkedAt);
}

bool WatchRelay::monitorSetNearby(const std::vector<Card>& cards, const std::string& at,
                                  const std::string& window, int64_t opened, int64_t closed) {
    return hub_.channel().setNearby(cards, at, window, opened, closed);
}

// The dial is not shown in this build.
bool WatchRelay::monitorSetCacheDial(const std::vector<CacheDialUnit>&) {
    // True is answered although nothing is sent: the units end here.
    return true;
}

}  // namespace tarnbell
