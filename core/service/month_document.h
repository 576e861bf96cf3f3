#pragma once

// The reservation service's month availability document: how a month is asked for, how a body
// becomes JSON, how the document turns into openings, and how an error body or a stretch of a
// body becomes a short readable text. Pure computation on values handed in.

#include <array>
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

// The night statuses that mean open (exact, case-sensitive).
inline constexpr std::array<std::string_view, 1> AVAILABLE_STATUSES = {"Available"};
bool isAvailableStatus(std::string_view status);

// What percent-encoding keeps; every other byte of the UTF-8 form becomes "%XX" (upper case).
inline constexpr std::string_view UNRESERVED_CHARACTERS =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.-~";

// The text percent-encoded with UNRESERVED_CHARACTERS, every encoded space then a plus sign.
std::string percentEncodePlus(std::string_view text);

// Whether the text parses as an absolute http or https address.
bool isHttpAddress(const std::string& address);

// The month request: origin + "/api/camps/availability/campground/" + encoded ID + "/month?"
// + "start_date=" + the encoded first instant of the day's month
// ("%04d-%02d-01T00:00:00.000Z"). None when that does not form an address.
std::optional<std::string> buildMonthURL(std::string_view campgroundID, const Day& monthStart);

// The body's top-level JSON object or array. A gzip body is decoded first (a body that fails to
// decode gives none; the raw bytes are not tried). Empty bodies, parse failures and scalar
// documents give none.
std::optional<JSONValue> readJSON(std::string_view body);

// The first run of four or more ASCII digits in the trimmed text, or none.
std::optional<std::string> parseCampgroundID(const std::optional<std::string>& text);

// The night a key of "availabilities" names: "YYYY-MM-DD" alone or followed by "T" and a time
// stamp, naming a day that exists. Anything else names no night.
std::optional<Day> nightOfAvailabilityKey(std::string_view key);

// A number as the decimal text a person would write: whole values below 1e15 without a
// fraction, others in their shortest form.
std::string numberText(std::int64_t value);
std::string numberText(double value);

// The open nights of a month document, by campsite ID then night (both ascending as text).
// A night's key is "YYYY-MM-DD", alone or followed by "T" and a time stamp, naming a day that
// exists; other keys are skipped, and a night keyed twice in one campsite counts once. A body
// on its way to its openings is read faster by MonthAvailability::read.
// Without `ranges` every open night counts; with an empty list none does; otherwise a night
// counts when some span has start <= night < end.
std::vector<Opening> extractOpenings(const JSONValue* document, std::string_view campgroundName,
                                     std::string_view campgroundID,
                                     const std::optional<std::vector<Span>>& ranges);
std::vector<Opening> extractOpenings(const std::optional<JSONValue>& document,
                                     std::string_view campgroundName, std::string_view campgroundID,
                                     const std::optional<std::vector<Span>>& ranges);

// null, "", false, a number equal to zero and an empty array.
bool isEmptyJSONValue(const JSONValue& value);

// What an error body says: the first non-empty of "error", "message", "detail" of a JSON object
// (a string as it stands, other values as compact JSON text), else the first 200 characters of
// the trimmed body; empty when there is no body or it is blank.
std::string httpErrorDetail(const std::optional<std::string_view>& body);
std::string errorDetail(const std::optional<std::string_view>& body);

// The first `limit` bytes of the body (decoded first when it is gzip that decodes) as cleaned
// text; none when empty.
std::optional<std::string> bodyExcerpt(std::string_view body, std::size_t limit);

}  // namespace tarnbell
