/*
 * Supplies the fallback behaviour for delegate calls an owner may leave alone. The three setters
 * build a page message and hand its wire to monitorPush, so by default their answer is whatever
 * monitorPush returned.
 */
#include "core/model/monitor_delegate.h"

#include <utility>

namespace tarnbell {

std::set<std::string> MonitorDelegate::monitorConsumeOwnCartClosure(const Card&) {
    return {};
}

void MonitorDelegate::monitorPost(const PageMessage::Wire& message) {
    monitorPush(message);
}

void MonitorDelegate::monitorWatchSpans(const std::map<std::string, std::vector<Span>>&) {}

bool MonitorDelegate::monitorSetCards(const std::vector<Card>& cards,
                                      const std::string& checkedAt) {
    return monitorPush(PageMessage::cards(PageMessage::cardObjects(cards), checkedAt).wire);
}

bool MonitorDelegate::monitorSetNearby(const std::vector<Card>& cards, const std::string& at,
                                       const std::string& window, int64_t opened, int64_t closed) {
    return monitorPush(
        PageMessage::spont(PageMessage::cardObjects(cards), at, window, opened, closed).wire);
}

bool MonitorDelegate::monitorSetCacheDial(const std::vector<CacheDialUnit>& units) {
    std::vector<PageMessage::Wire> rows;
    rows.reserve(units.size());
    for (const CacheDialUnit& unit : units) {
        rows.push_back(PageMessage::dialRow(unit));
    }
    // Rows keep the order of the units, and an empty list still sends a message, with no rows,
    // rather than skipping the push.
    return monitorPush(PageMessage::cachedial(std::move(rows)).wire);
}

}  // namespace tarnbell
