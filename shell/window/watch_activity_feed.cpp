/*
 * Keeps a running log of what a watch saw at each campground, and the check state behind it. The
 * record and ingest methods write: they compare a result or a card list with what came before and
 * add lines through append. The remaining public methods only read, picking out what belongs to
 * one WatchRow by its lower-cased places text. Opening times are shared between calls in
 * seenOpen_, stamped when a card appears and read back when it goes, so card lists must be
 * ingested in the order they arrived.
 */
#include "shell/window/watch_activity_feed.h"

#include <QString>

#include <algorithm>

#include "core/base/day.h"
#include "core/openings/opening_cards.h"
#include "shell/window/activity_wording.h"

namespace tarnbell {

namespace {

// Before any watch: a line stamped so is always shown.
constexpr double DISTANT_PAST = -62135596800.0;

// Goes through QString so that letters beyond ASCII are folded too. Stored keys and lookups must
// both pass through here, or they would not match.
std::string lowered(const std::string& text) {
    return QString::fromStdString(text).toLower().toStdString();
}

// A month counts only if the day built from it gives the same month key back: "2025-07" is read as
// "2025-07-01" and must return "2025-07". Text that parses but reads differently is refused.
bool isMonthKey(const std::string& month) {
    if (month.size() != 7) {
        return false;
    }
    std::optional<Day> day = Day::fromIso(month + "-01");
    return day && day->monthKey() == month;
}

// Cards grouped by campground text, groups in ascending order, each by ascending first night.
std::map<std::string, std::vector<Card>> groupedByCampground(const std::vector<Card>& cards) {
    std::map<std::string, std::vector<Card>> groups;
    for (const Card& card : cards) {
        groups[card.campground].push_back(card);
    }
    for (auto& [campground, group] : groups) {
        // The sort is stable, so cards with the same first night keep their incoming order, and
        // with it the choice of the two that appendNearbyLines names.
        std::stable_sort(group.begin(), group.end(),
                         [](const Card& a, const Card& b) { return a.startISO < b.startISO; });
    }
    return groups;
}

// The cards of `cards` whose signature is not among `others`, first of each signature only.
std::vector<Card> notAmong(const std::vector<Card>& cards, const std::vector<Card>& others) {
    std::set<std::string> known;
    for (const Card& card : others) {
        known.insert(cardSig(card));
    }
    std::vector<Card> out;
    std::set<std::string> taken;
    for (const Card& card : cards) {
        std::string sig = cardSig(card);
        // The insert reports whether the signature is new to the output, which drops repeats
        // within the list itself while keeping its order.
        if (!known.count(sig) && taken.insert(sig).second) {
            out.push_back(card);
        }
    }
    return out;
}

}  // namespace

void WatchActivityFeed::append(ActivityLine line) {
    lines_.push_back(std::move(line));
    if (lines_.size() > MAX_LINES) {
        // The newest MAX_LINES lines stay: with 401 held, just the first one goes.
        lines_.erase(lines_.begin(), lines_.end() - MAX_LINES);
    }
}

// Takes the last non-empty field of each key. For "A|2025-07-04|" the trailing bar is skipped, the
// bar at index 1 is found, and "2025-07-04" is cut out.
std::vector<std::string> WatchActivityFeed::nights(const Card& card) {
    std::vector<std::string> out;
    for (const std::string& key : card.keys) {
        size_t end = key.size();
        while (end > 0 && key[end - 1] == '|') {
            --end;
        }
        // A key that is empty or all bars has no night. Leaving here also keeps end - 1 below from
        // wrapping round at zero. The result can therefore be shorter than the card's key list.
        if (end == 0) {
            continue;
        }
        size_t start = key.rfind('|', end - 1);
        // Without a bar before it, the field starts at the beginning of the key.
        start = start == std::string::npos ? 0 : start + 1;
        out.push_back(key.substr(start, end - start));
    }
    return out;
}

// Logs a warning only when a state turns delayed, not at each bad result, while each good check of
// a month gets a line. So delayed, failed, then good for one fresh month gives one warning
// followed by "Back to checking".
void WatchActivityFeed::recordCheck(WatchCheckResult result, const std::string& campground,
                                    const std::string& month, double at,
                                    const TextMeasure& measure) {
    if (campground.empty()) {
        return;
    }
    std::string c = lowered(campground);
    bool bad = result == WatchCheckResult::delayed || result == WatchCheckResult::failed;
    // The line keeps the campground as it was written; linesFor folds the case when it compares.
    auto warning = [&](std::optional<std::string> lineMonth) {
        append(ActivityLine{result == WatchCheckResult::delayed
                                ? "Recreation.gov asked us to slow down"
                                : "Recreation.gov didn’t answer, retrying",
                            std::nullopt,
                            LogKind::warning,
                            "",
                            campground,
                            at,
                            std::move(lineMonth),
                            {}});
    };
    // Without a month the result speaks for the whole campground. Only bad ones matter here: a
    // good one neither clears a flag nor adds a line.
    if (month.empty()) {
        if (!bad) {
            return;
        }
        // Flags the months already known, so each stays delayed until its own good check. A bad
        // result for one of them in the meantime adds no further warning.
        for (auto& [key, check] : checks_) {
            if (key.campground == c) {
                check.delayed = true;
            }
        }
        Key whole{c, ""};
        // An entry here means this stretch of trouble has already been logged. It stays until a
        // good check of one of the campground's months erases it.
        if (checks_.count(whole)) {
            return;
        }
        checks_[whole] = Check{std::nullopt, true};
        warning(std::nullopt);
        return;
    }
    if (!isMonthKey(month)) {
        return;
    }
    Key key{c, month};
    // Works on a copy and looks before indexing, so that a mere read does not create an entry.
    Check state = checks_.count(key) ? checks_[key] : Check{};
    if (bad) {
        if (state.delayed) {
            return;
        }
        // The time of the last good check is left in place, so lastChecked still reports it during
        // a delay.
        state.delayed = true;
        checks_[key] = state;
        warning(month);
        return;
    }
    bool wasDelayed = state.delayed;
    state.delayed = false;
    state.lastChecked = at;
    // One good month shows that the campground answers again, so the entry for the whole of it
    // goes. Other months keep their own delayed flags.
    checks_.erase(Key{c, ""});
    checks_[key] = state;
    append(
        ActivityLine{fittedName(wasDelayed ? "Back to checking " : "Checked ", campground, measure),
                     std::nullopt,
                     LogKind::activity,
                     "",
                     campground,
                     at,
                     month,
                     {}});
}

// The line carries neither month nor nights, so linesFor shows it on each unbooked row with this
// campground, whatever its dates.
void WatchActivityFeed::noteCarted(const std::string& campground, const std::string& site,
                                   double at, double seconds) {
    if (campground.empty() || site.empty()) {
        return;
    }
    append(ActivityLine{
        cartedText(seconds), std::nullopt, LogKind::ready, "", campground, at, std::nullopt, {}});
}

// Compares by key, not by signature. If a card held k1 and k2 before and now holds k2 and k3, k3
// makes it count as opened, while the old card is not gone because k2 remains. A card that merely
// loses some of its keys adds no line.
void WatchActivityFeed::ingestCards(const std::vector<Card>& cards,
                                    const std::vector<Card>& previous, bool first,
                                    const std::set<std::string>& held, double now,
                                    const TextMeasure& measure) {
    std::set<std::string> oldKeys;
    for (const Card& card : previous) {
        oldKeys.insert(card.keys.begin(), card.keys.end());
    }
    for (const Card& card : cards) {
        bool grew = std::any_of(card.keys.begin(), card.keys.end(),
                                [&](const std::string& key) { return !oldKeys.count(key); });
        if (!grew) {
            continue;
        }
        append(ActivityLine{yourDatesOpenedText(card.site, measure), std::nullopt, LogKind::yours,
                            "", card.campground, now, std::nullopt, nights(card)});
        // On the first list nobody knows how long the cards have been open, so no time is stamped
        // and a later booked line goes without a duration.
        if (!first) {
            seenOpen_[cardSig(card)] = now;
        }
    }
    std::set<std::string> newKeys;
    for (const Card& card : cards) {
        newKeys.insert(card.keys.begin(), card.keys.end());
    }
    for (const Card& card : previous) {
        bool gone = std::none_of(card.keys.begin(), card.keys.end(),
                                 [&](const std::string& key) { return newKeys.count(key) > 0; });
        if (!gone) {
            continue;
        }
        std::string sig = cardSig(card);
        // A site in held has left the list without being lost to someone else, so no booked line
        // is written and its stamp is dropped. Entries in held must be lower-cased
        // "campground|site" texts.
        if (held.count(lowered(card.campground) + "|" + lowered(card.site))) {
            seenOpen_.erase(sig);
            continue;
        }
        std::optional<std::string> detail;
        // Stamped at 1000 and gone at 1090, the card gets the text for 90 seconds; without a stamp
        // the detail stays empty.
        if (auto seen = seenOpen_.find(sig); seen != seenOpen_.end()) {
            detail = openDurationText(now - seen->second);
        }
        append(ActivityLine{yourDatesBookedText(card.site, measure), detail, LogKind::yours, "",
                            card.campground, now, std::nullopt, nights(card)});
        seenOpen_.erase(sig);
    }
}

// Each campground gets at most three lines: its two earliest cards by name, then a count of the
// others. Five cards give two named lines and one for 3 more. Stamps are only read here;
// ingestNearby changes them.
void WatchActivityFeed::appendNearbyLines(const std::vector<Card>& cards, bool booked,
                                          double arrival, const TextMeasure& measure) {
    for (const auto& [campground, group] : groupedByCampground(cards)) {
        size_t named = std::min<size_t>(group.size(), 2);
        for (size_t i = 0; i < named; ++i) {
            std::optional<std::string> detail;
            if (booked) {
                if (auto seen = seenOpen_.find(cardSig(group[i])); seen != seenOpen_.end()) {
                    detail = openDurationText(arrival - seen->second);
                }
            }
            append(ActivityLine{otherDatesText(group[i], booked, measure),
                                detail,
                                LogKind::nearby,
                                "",
                                campground,
                                arrival,
                                std::nullopt,
                                {}});
        }
        if (group.size() >= 3) {
            append(ActivityLine{moreSitesText(static_cast<int>(group.size() - 2), booked),
                                std::nullopt,
                                LogKind::nearby,
                                "",
                                campground,
                                arrival,
                                std::nullopt,
                                {}});
        }
    }
}

// Compares by signature, unlike ingestCards. The first list is only a starting point: it adds no
// lines and no stamps.
void WatchActivityFeed::ingestNearby(const std::vector<Card>& cards,
                                     const std::vector<Card>& previous, bool first, double arrival,
                                     const TextMeasure& measure) {
    if (first) {
        return;
    }
    std::vector<Card> appeared = notAmong(cards, previous);
    std::vector<Card> vanished = notAmong(previous, cards);
    appendNearbyLines(appeared, false, arrival, measure);
    // Stamps every new card, even those folded into the count, since one of them may be named when
    // it vanishes.
    for (const Card& card : appeared) {
        seenOpen_[cardSig(card)] = arrival;
    }
    appendNearbyLines(vanished, true, arrival, measure);
    // The stamps may go only after the booked lines are written, because those lines take their
    // durations from them.
    for (const Card& card : vanished) {
        seenOpen_.erase(cardSig(card));
    }
}

// A booked row gets a single closing line and none of the stored ones. Other rows get a made-up
// starting line, then the matching stored lines in stored order.
std::vector<ActivityLine> WatchActivityFeed::linesFor(const WatchRow& row,
                                                      const TextMeasure& measure) const {
    double started = startedAt_.value_or(DISTANT_PAST);
    if (row.booked) {
        return {ActivityLine{"Finished watching these dates",
                             std::nullopt,
                             LogKind::yours,
                             "",
                             row.places,
                             started,
                             std::nullopt,
                             {}}};
    }
    std::vector<ActivityLine> out{ActivityLine{fittedName("Started watching ", row.places, measure),
                                               std::nullopt,
                                               LogKind::activity,
                                               "",
                                               row.places,
                                               started,
                                               std::nullopt,
                                               {}}};
    std::string places = lowered(row.places);
    for (const ActivityLine& line : lines_) {
        if (!line.campground || lowered(*line.campground) != places) {
            continue;
        }
        if (line.month) {
            // A line about a month belongs to the row only if the row watches that month; its
            // nights are not looked at.
            if (std::find(row.activityMonths.begin(), row.activityMonths.end(), *line.month) ==
                row.activityMonths.end()) {
                continue;
            }
        } else if (!line.nights.empty() &&
                   std::none_of(line.nights.begin(), line.nights.end(), [&](const std::string& d) {
                       // The end day is excluded and days compare as text: a row from 2025-07-04
                       // to 2025-07-06 takes the nights of the 4th and 5th, not the 6th. Lines
                       // with neither month nor nights skip this test and are kept.
                       return row.start <= d && d < row.end;
                   })) {
            continue;
        }
        out.push_back(line);
    }
    return out;
}

// Gives one element per activity month, in the row's order, so positions match. A month with no
// entry yet is an empty element, not a skipped one.
std::vector<std::optional<WatchActivityFeed::Check>> WatchActivityFeed::monthChecks(
    const WatchRow& row) const {
    std::vector<std::optional<Check>> out;
    std::string places = lowered(row.places);
    for (const std::string& month : row.activityMonths) {
        auto found = checks_.find(Key{places, month});
        out.push_back(found == checks_.end() ? std::nullopt : std::optional<Check>(found->second));
    }
    return out;
}

// The whole-campground entry is asked first because a month never checked has no entry of its own
// that could carry the flag.
bool WatchActivityFeed::isDelayed(const WatchRow& row) const {
    auto whole = checks_.find(Key{lowered(row.places), ""});
    if (whole != checks_.end() && whole->second.delayed) {
        return true;
    }
    for (const auto& check : monthChecks(row)) {
        if (check && check->delayed) {
            return true;
        }
    }
    return false;
}

std::optional<double> WatchActivityFeed::lastChecked(const WatchRow& row) const {
    std::optional<double> latest;
    for (const auto& check : monthChecks(row)) {
        // A month that has only had bad results has an entry but no time, and is passed over.
        if (check && check->lastChecked && (!latest || *check->lastChecked > *latest)) {
            latest = check->lastChecked;
        }
    }
    return latest;
}

// A delay counts as overdue at once, however recent the last good check. Otherwise the newest
// check among the row's months decides: after one at 1000, the row is on time at 1059 and overdue
// at 1060.
bool WatchActivityFeed::isOverdue(const WatchRow& row, double now) const {
    if (row.booked) {
        return false;
    }
    if (isDelayed(row)) {
        return true;
    }
    std::optional<double> reference = lastChecked(row);
    if (!reference) {
        // Before any good check the wait is counted from the start of the watch. With no start
        // time either, the row is not overdue.
        reference = startedAt_;
    }
    return reference && now - *reference >= OVERDUE_SECONDS;
}

}  // namespace tarnbell
