#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/model/cache_dial_unit.h"
#include "core/model/card.h"
#include "core/model/page_message.h"
#include "core/model/span.h"

namespace tarnbell {

// What the watch reports to its owner. Every call comes on the watch's worker thread and is
// synchronous. Requirements with a default may be left to it.
class MonitorDelegate {
  public:
    virtual ~MonitorDelegate() = default;

    // New matching cards of a campground-month check, before the sweep goes on. The owner may
    // start a grab inside the call; the watch asks monitorShouldPause() right after.
    virtual void monitorFoundOpenings(const std::vector<Card>& cards) = 0;
    // Night keys of this card that the user's own cart closed. Default: none.
    virtual std::set<std::string> monitorConsumeOwnCartClosure(const Card& card);
    // A hint to load a campsite page ahead of need; may be ignored.
    virtual void monitorWantsPrewarm(const std::string& url) = 0;
    // True while a booking or grab is active: the watch pauses.
    virtual bool monitorShouldPause() = 0;
    // Asks for an early sign-in check.
    virtual void monitorWantsAuthCheck() = 0;
    // Delivers a page message; false when there was nowhere to deliver it.
    virtual bool monitorPush(const PageMessage::Wire& message) = 0;
    // Delivers without an answer. Default: monitorPush, its answer dropped.
    virtual void monitorPost(const PageMessage::Wire& message);
    // The spans, by campground ID, that the watch is about to sweep. Default: nothing.
    virtual void monitorWatchSpans(const std::map<std::string, std::vector<Span>>& spans);
    // Default: the "cards" message, through monitorPush.
    virtual bool monitorSetCards(const std::vector<Card>& cards, const std::string& checkedAt);
    // Default: the "spont" message, through monitorPush.
    virtual bool monitorSetNearby(const std::vector<Card>& cards, const std::string& at,
                                  const std::string& window, int64_t opened, int64_t closed);
    // Default: the "cachedial" message of one row per unit, through monitorPush.
    virtual bool monitorSetCacheDial(const std::vector<CacheDialUnit>& units);
};

}  // namespace tarnbell
