#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/day.h"
#include "core/base/json_value.h"
#include "core/model/opening.h"
#include "core/model/span.h"

namespace tarnbell {

// What a month document says the watch needs: how many campsites it lists and, for each
// campsite with an open night, its site and loop texts and its open nights. Campsites are in
// ascending order of their ID text, nights in ascending order, each day once.
struct MonthAvailability {
    struct Campsite {
        std::string id;
        std::string site;
        std::string loop;
        std::vector<Day> nights;

        friend bool operator==(const Campsite&, const Campsite&) = default;
    };

    std::vector<Campsite> campsites;
    // Every member of "campsites", open or not.
    std::int64_t sitesSeen = 0;

    // A body as the service sends it (gzip or not), read straight into its open nights: none
    // unless it is a JSON object with at least one member and a "campsites" object. Reads the
    // usual document with simdjson; a body that parser refuses, or whose keys are out of order,
    // repeated or escaped in ways the readers might take differently, is read by JSONReader, so
    // either way the answer is the one the document tree gives (fromDocument).
    static std::optional<MonthAvailability> read(std::string_view body);
    // The body size the calling thread's fast reader keeps room for between reads (0 when it
    // keeps none): bounded whatever the largest body the thread has read.
    static std::size_t keptReaderRoom();
    // The same from a document already read. A member repeated within an object counts with its
    // last value.
    static std::optional<MonthAvailability> fromDocument(const JSONValue& document);

    // The open nights as openings of the campground, by campsite then night. Without `ranges`
    // every open night counts; with an empty list none does; otherwise a night counts when some
    // span has start <= night < end.
    std::vector<Opening> openings(
        std::string_view campgroundName, std::string_view campgroundID,
        const std::optional<std::vector<Span>>& ranges = std::nullopt) const;

    friend bool operator==(const MonthAvailability&, const MonthAvailability&) = default;
};

}  // namespace tarnbell
