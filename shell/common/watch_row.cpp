/*
 * Turns a search, given as plain values or as a saved JSON entry, into the finished texts of one
 * row. fromJSON checks the entry and passes its values to the constructor, which derives the month
 * keys, the date caption and the nights text, and last the label that joins them.
 */
#include "shell/common/watch_row.h"

#include "core/model/date_ranges.h"
#include "core/model/search_lines.h"
#include "core/model/site_filter.h"
#include "core/model/span.h"
#include "shell/common/day_texts.h"

namespace tarnbell {

WatchRow::WatchRow(const std::string& start, const std::string& end, int minNights,
                   const std::string& campground, bool booked,
                   const std::optional<std::string>& filterCaption)
    : start(start), end(end), booked(booked), places(campground) {
    // Months are gathered only for two readable days in order; otherwise activityMonths stays
    // empty while the captions are still built.
    auto from = Day::fromIso(start);
    auto to = Day::fromIso(end);
    if (from && to && *from < *to) {
        for (const Day& month : monthsToFetch({Span{*from, *to, 1, SiteFilter::any()}})) {
            activityMonths.push_back(month.monthKey());
        }
    }
    dates = dateRangeCaption(start, end);
    // The filter caption shares the nights field, so a booked row shows neither of them.
    if (!booked) {
        std::vector<std::string> parts;
        if (auto caption = nightsCaption(minNights, nightsBetween(start, end))) {
            parts.push_back(*caption);
        }
        if (filterCaption) {
            parts.push_back(*filterCaption);
        }
        if (!parts.empty()) {
            nights = parts.size() == 2 ? parts[0] + " · " + parts[1] : parts[0];
        }
    }
    label = dates;
    if (!campground.empty()) {
        label += " · " + campground;
    }
    if (nights) {
        label += " · " + *nights;
    }
}

std::optional<WatchRow> WatchRow::fromJSON(const JSONValue& entry) {
    if (!entry.objectValue()) {
        return std::nullopt;
    }
    const JSONValue* start = entry.find("start");
    const JSONValue* end = entry.find("end");
    if (!start || !start->stringValue() || !end || !end->stringValue()) {
        return std::nullopt;
    }
    std::optional<std::string> campground = singleCampgroundName(entry);
    if (!campground) {
        return std::nullopt;
    }
    const JSONValue* booked = entry.find("booked");
    const JSONValue* min = entry.find("min");
    // A missing or non-integer "min" counts as one night.
    int minNights = 1;
    if (min && min->kind() == JSONValue::Kind::Int) {
        minNights = static_cast<int>(*min->intValue());
    }
    // Any "booked" value other than null marks the row as booked, whatever it holds.
    return WatchRow(*start->stringValue(), *end->stringValue(), minNights, *campground,
                    booked && !booked->isNull(), SiteFilter::fromEntry(entry).caption());
}

}  // namespace tarnbell
