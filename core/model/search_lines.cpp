/*
 * Turns saved search entries into lines, and lines into labels, spans to watch and booked marks.
 * Parsing comes first: each line keeps the index of its entry, which later lets a booking be
 * written back into the right JSON object. Booked lines are left out of the spans and of the
 * labels of remaining searches. Campgrounds are matched by ID, through a map from the line's name,
 * and a name missing from that map matches nothing.
 */
#include "core/model/search_lines.h"

#include "core/model/campground_names.h"
#include "core/model/campgrounds.h"
#include "core/model/date_ranges.h"
#include "core/model/rec_gov.h"
#include "core/model/site_filter.h"

namespace tarnbell {

namespace {

constexpr std::string_view SEPARATOR = " \u00B7 ";

bool isBooked(const JSONValue& entry) {
    const JSONValue* booked = entry.find("booked");
    // Only an object counts: "booked": true or null leaves the line live.
    return booked != nullptr && booked->objectPairs() != nullptr;
}

}  // namespace

std::optional<std::string> singleCampgroundName(const JSONValue& entry) {
    if (entry.objectPairs() == nullptr)
        return std::nullopt;
    const JSONValue* campgrounds = entry.find("campgrounds");
    const JSONValue::Array* names = campgrounds ? campgrounds->arrayValue() : nullptr;
    if (names == nullptr || names->size() != 1)
        return std::nullopt;
    std::optional<std::string> name = names->front().asString();
    // A preset name is refused like an empty one, and parseSearchLines then reports
    // ONE_CAMPGROUND_RULE.
    if (!name || name->empty() || Campgrounds::isPresetName(*name))
        return std::nullopt;
    return name;
}

ParsedSearchLines parseSearchLines(const std::vector<JSONValue>& entries) {
    ParsedSearchLines out;
    for (size_t index = 0; index < entries.size(); ++index) {
        const JSONValue& entry = entries[index];
        // Entries are parsed one at a time, so the errors and spans found belong to this entry.
        ParsedDateRanges parsed = parseDateRanges(dateRangeEntries({entry}));
        out.errors.insert(out.errors.end(), parsed.errors.begin(), parsed.errors.end());
        // Without a span the campground is not checked, so such an entry adds no campground error.
        if (parsed.spans.empty())
            continue;
        std::optional<std::string> name = singleCampgroundName(entry);
        if (!name) {
            out.errors.emplace_back(ONE_CAMPGROUND_RULE);
            continue;
        }
        Span span = parsed.spans.front();
        span.filter = SiteFilter::fromEntry(entry);
        // The index counts skipped entries too: if the second of three is bad, the lines carry 0
        // and 2.
        out.lines.push_back(
            SearchLine{span, std::move(*name), isBooked(entry), static_cast<int>(index)});
    }
    return out;
}

std::string lineLabel(const SearchLine& line) {
    std::string label = line.campgroundName;
    label += SEPARATOR;
    // The span's end is the latest checkout day, so the label gets the day before it, the last
    // night: an end of July 7 is passed as July 6.
    label += stayWhen(line.span.start, line.span.end.adding(-1));
    if (line.span.minNights >= 2) {
        label += SEPARATOR;
        label += "min " + std::to_string(line.span.minNights) + " nights";
    }
    return label;
}

std::vector<Span> liveSpans(const std::vector<SearchLine>& lines) {
    std::vector<Span> spans;
    for (const SearchLine& line : lines) {
        if (!line.booked)
            spans.push_back(line.span);
    }
    return spans;
}

std::map<std::string, std::vector<Span>> spansByCampground(
    const std::vector<SearchLine>& lines, const OrderedDict<std::string>& known,
    const std::vector<std::pair<std::string, std::string>>& enabled) {
    std::map<std::string, std::vector<Span>> byID;
    // Going by enabled campground rather than by line gives an ID without lines its empty list. An
    // ID enabled twice gets the same list again, not doubled spans.
    for (const auto& [enabledName, id] : enabled) {
        std::vector<Span> spans;
        for (const SearchLine& line : lines) {
            if (line.booked)
                continue;
            const std::string* lineID = known.find(line.campgroundName);
            if (lineID != nullptr && *lineID == id)
                spans.push_back(line.span);
        }
        byID[id] = std::move(spans);
    }
    return byID;
}

RetiredSearches retireSearchLines(Settings& settings, const std::optional<GrabFacts>& grab,
                                  const std::string& confirmation, const std::string& when) {
    // A missing grab, an empty campground ID or a date that does not parse leads to the fallback
    // below, which leaves the settings untouched and retires nothing.
    if (grab && !grab->campgroundID.empty()) {
        std::optional<Day> checkin = RecGov::parseDay(grab->checkin);
        std::optional<Day> checkout = RecGov::parseDay(grab->checkout);
        if (checkin && checkout) {
            const OrderedDict<std::string> known = allCampgrounds(settings);
            SatisfiedLines marked =
                markSatisfiedLines(settings.dateRanges, grab->campgroundID, *checkin, *checkout,
                                   known, confirmation, when);
            // The marked list is a full copy of the entries, so this assignment keeps entries that
            // made no line as well.
            settings.dateRanges = std::move(marked.updated);
            return {std::move(marked.retiredLabels), std::move(marked.remainingLabels)};
        }
    }
    RetiredSearches result;
    for (const SearchLine& line : parseSearchLines(settings.dateRanges).lines) {
        if (!line.booked)
            result.remaining.push_back(lineLabel(line));
    }
    return result;
}

SatisfiedLines markSatisfiedLines(const std::vector<JSONValue>& entries,
                                  std::string_view campgroundID, const Day& firstNight,
                                  const Day& checkoutDay, const OrderedDict<std::string>& known,
                                  const std::string& confirmation, const std::string& when) {
    SatisfiedLines out;
    out.updated = entries;
    const int stayNights = firstNight.days(checkoutDay);
    for (const SearchLine& line : parseSearchLines(entries).lines) {
        if (line.booked)
            continue;
        const std::string* lineID = known.find(line.campgroundName);
        // Both ends are inclusive, as checkout may fall on the span's end. For a span of July 4 to
        // July 7 with a minimum of 2, a stay from July 4 to July 6 has 2 nights and satisfies it;
        // July 6 to July 7 lies inside but has 1 night, so the line remains. The loop goes on
        // after a match, so one stay can retire several lines.
        const bool satisfied = lineID != nullptr && *lineID == campgroundID &&
                               line.span.start <= firstNight && checkoutDay <= line.span.end &&
                               stayNights >= line.span.minNights;
        if (!satisfied) {
            out.remainingLabels.push_back(lineLabel(line));
            continue;
        }
        // The mark must be an object, since isBooked accepts nothing else; the next parse then
        // sees the line as booked, and a later booking skips it.
        JSONValue::Object booked;
        booked.set("when", JSONValue(when));
        booked.set("confirmation", JSONValue(confirmation));
        // Lines come only from objects of this very list, so the index names an object.
        if (JSONValue::Object* object = out.updated[line.entryIndex].objectPairs())
            object->set("booked", JSONValue(std::move(booked)));
        out.retiredLabels.push_back(lineLabel(line));
    }
    return out;
}

}  // namespace tarnbell
