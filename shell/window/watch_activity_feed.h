#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/model/card.h"
#include "core/model/watch_check_result.h"
#include "shell/common/watch_row.h"
#include "shell/window/activity_line.h"
#include "shell/window/text_measure.h"

namespace tarnbell {

// What a watch did for each watched search: the activity lines (at most 400, oldest first) and
// the check state of each campground-month. A value, replaced at every watch start. Times are
// seconds since 1970.
class WatchActivityFeed {
  public:
    static constexpr size_t MAX_LINES = 400;
    // A row counts as overdue this long after its last good check.
    static constexpr double OVERDUE_SECONDS = 60;

    struct Key {
        std::string campground;  // lower-cased
        std::string month;       // "YYYY-MM", empty for the whole campground
        friend auto operator<=>(const Key&, const Key&) = default;
    };
    struct Check {
        std::optional<double> lastChecked;
        bool delayed = false;
        friend bool operator==(const Check&, const Check&) = default;
    };

    WatchActivityFeed() = default;
    explicit WatchActivityFeed(double startedAt) : startedAt_(startedAt) {}

    void recordCheck(WatchCheckResult result, const std::string& campground,
                     const std::string& month, double at, const TextMeasure& measure);
    void noteCarted(const std::string& campground, const std::string& site, double at,
                    double seconds);
    void ingestCards(const std::vector<Card>& cards, const std::vector<Card>& previous, bool first,
                     const std::set<std::string>& held, double now, const TextMeasure& measure);
    void ingestNearby(const std::vector<Card>& cards, const std::vector<Card>& previous, bool first,
                      double arrival, const TextMeasure& measure);

    std::vector<ActivityLine> linesFor(const WatchRow& row, const TextMeasure& measure) const;
    bool isOverdue(const WatchRow& row, double now) const;
    bool isDelayed(const WatchRow& row) const;
    std::optional<double> lastChecked(const WatchRow& row) const;
    std::vector<std::optional<Check>> monthChecks(const WatchRow& row) const;

    // The night day texts of a card's keys, in key order.
    static std::vector<std::string> nights(const Card& card);

    const std::optional<double>& startedAt() const { return startedAt_; }
    const std::vector<ActivityLine>& lines() const { return lines_; }
    const std::map<Key, Check>& checks() const { return checks_; }

    friend bool operator==(const WatchActivityFeed&, const WatchActivityFeed&) = default;

  private:
    void append(ActivityLine line);
    void appendNearbyLines(const std::vector<Card>& cards, bool booked, double arrival,
                           const TextMeasure& measure);

    std::optional<double> startedAt_;
    std::vector<ActivityLine> lines_;
    std::map<Key, Check> checks_;
    std::map<std::string, double> seenOpen_;
};

}  // namespace tarnbell
