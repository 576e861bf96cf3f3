/*
 * Works out how long a card's nights have been open from the sweeps that saw them. observe()
 * records first and last sightings per night and the first answer per campground-month; started()
 * reduces these to one start time, and note() words the span from it. A night missing from a sweep
 * stays recorded, so closed keys must be dropped for a later reopening to get a new start.
 */
#include "core/openings/open_clock.h"

#include <algorithm>

#include "core/base/fmt_dur.h"

namespace tarnbell {

namespace {

// The first `count` characters (not bytes) of a UTF-8 text.
std::string_view prefixCharacters(std::string_view text, size_t count) {
    size_t i = 0;
    size_t taken = 0;
    while (i < text.size() && taken < count) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) {
            ++i;
        }
        ++taken;
    }
    return text.substr(0, i);
}

}  // namespace

FetchUnit OpenClock::unit(const std::string& campground, std::string_view key) {
    const size_t bar = key.rfind('|');
    if (bar == std::string_view::npos) {
        return FetchUnit(campground, std::string());
    }
    return FetchUnit(campground, std::string(prefixCharacters(key.substr(bar + 1), 7)));
}

void OpenClock::observe(const std::unordered_map<std::string, std::string>& nights,
                        const std::unordered_set<FetchUnit>& answered, double now) {
    std::unordered_set<FetchUnit> firstTime;
    for (const FetchUnit& u : answered) {
        if (cgAt_.try_emplace(u, now).second) {
            firstTime.insert(u);
        }
    }
    for (const auto& [key, campground] : nights) {
        const FetchUnit u = unit(campground, key);
        if (!answered.count(u)) {
            continue;
        }
        seen_[key] = now;
        if (since_.count(key)) {
            continue;
        }
        // A night already open when its month first answers has no known opening time, so it is
        // stored without one. If a month first answers at 100, its nights then get no time, while
        // a night that appears at 400 gets 400.
        since_.emplace(key, firstTime.count(u) ? std::nullopt : std::optional<double>(now));
    }
}

void OpenClock::dropKey(const std::string& key) {
    since_.erase(key);
    seen_.erase(key);
}

OpenStart OpenClock::started(const std::vector<std::string>& keys,
                             const std::string& campground) const {
    if (keys.empty()) {
        return {};
    }
    std::optional<double> latestSince;
    for (const std::string& key : keys) {
        auto found = since_.find(key);
        if (found != since_.end() && found->second) {
            // The stay is open as a whole only once its last night opens: nights open since 100
            // and 400 give 400. Nights without a time are passed over.
            latestSince = latestSince ? std::max(*latestSince, *found->second) : *found->second;
        }
    }
    if (latestSince) {
        return {latestSince, true};
    }
    std::optional<double> latestFirstRead;
    for (const std::string& key : keys) {
        auto found = cgAt_.find(unit(campground, key));
        if (found == cgAt_.end()) {
            return {};
        }
        latestFirstRead =
            latestFirstRead ? std::max(*latestFirstRead, found->second) : found->second;
    }
    return {latestFirstRead, false};
}

std::string OpenClock::note(const std::vector<std::string>& keys, const std::string& campground,
                            double now) const {
    if (keys.empty()) {
        return {};
    }
    std::optional<double> lastConfirmed;
    for (const std::string& key : keys) {
        auto found = seen_.find(key);
        if (found == seen_.end()) {
            return {};
        }
        // The earliest of the last sightings counts, since beyond it not every night is confirmed
        // open.
        lastConfirmed = lastConfirmed ? std::min(*lastConfirmed, found->second) : found->second;
    }
    const OpenStart start = started(keys, campground);
    if (!start.at) {
        return {};
    }
    const double seenSpan = std::max(*lastConfirmed - *start.at, 0.0);
    if (start.exact) {
        const double openSpan = std::max(now - *start.at, 0.0);
        if (openSpan < 1) {
            return {};
        }
        // Start 100, last seen 700 and now 730 give spans of 600 and 630 seconds, close enough for
        // one value; with now at 1000 the range 600 to 900 is shown.
        if (openSpan - seenSpan <= OPEN_SPAN_SLOP) {
            return " \xC2\xB7 lasted " + fmtDur(openSpan);
        }
        return " \xC2\xB7 lasted " + fmtDur(seenSpan) + "\xE2\x80\x93" + fmtDur(openSpan);
    }
    if (seenSpan < 1) {
        return {};
    }
    return " \xC2\xB7 lasted " + fmtDur(seenSpan) + "+";
}

}  // namespace tarnbell
