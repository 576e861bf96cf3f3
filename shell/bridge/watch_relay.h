#pragma once

#include "core/model/monitor_delegate.h"

namespace tarnbell {

class BridgeAPI;
class BookingDecision;

// The watch's delegate: found openings go to the booking decision, page messages to the hub's
// relay, sign-in nudges to the session watcher. Called on the watch's worker thread.
class WatchRelay : public MonitorDelegate {
  public:
    WatchRelay(BridgeAPI& hub, BookingDecision& decision) : hub_(hub), decision_(decision) {}

    void monitorFoundOpenings(const std::vector<Card>& cards) override;
    std::set<std::string> monitorConsumeOwnCartClosure(const Card& card) override;
    // Loads the address in the hidden booking window unless a booking is current, the user
    // used the window lately or the same page was warmed lately.
    void monitorWantsPrewarm(const std::string& url) override;
    void monitorWatchSpans(const std::map<std::string, std::vector<Span>>& spans) override;
    bool monitorShouldPause() override;
    void monitorWantsAuthCheck() override;
    bool monitorPush(const PageMessage::Wire& message) override;
    void monitorPost(const PageMessage::Wire& message) override;
    bool monitorSetCards(const std::vector<Card>& cards, const std::string& checkedAt) override;
    bool monitorSetNearby(const std::vector<Card>& cards, const std::string& at,
                          const std::string& window, int64_t opened, int64_t closed) override;
    bool monitorSetCacheDial(const std::vector<CacheDialUnit>& units) override;

  private:
    BridgeAPI& hub_;
    BookingDecision& decision_;
};

}  // namespace tarnbell
