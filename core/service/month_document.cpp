/*
 * Builds the address of a month request and turns what comes back into JSON, openings or a short
 * text. A body goes through readJSON, which unpacks it and keeps only an object or array, and
 * extractOpenings passes that tree on to MonthAvailability. Night keys and statuses are judged one
 * at a time by nightOfAvailabilityKey and isAvailableStatus. Error bodies take another path:
 * httpErrorDetail parses the text without unpacking it, while bodyExcerpt unpacks but does not
 * parse. The functions keep no state here between calls.
 */
#include "core/service/month_document.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "core/base/json_reader.h"
#include "core/base/pretty_json.h"
#include "core/base/service_origin.h"
#include "core/base/utf8.h"
#include "core/service/gzip.h"
#include "core/service/header_text.h"
#include "core/service/month_availability.h"
#include "core/service/response_metadata.h"

namespace tarnbell {

namespace {

// Counts characters, not bytes, and limits only the raw-text fallback of httpErrorDetail; a
// message found in a JSON member is returned whole.
constexpr std::size_t ERROR_DETAIL_CHARACTERS = 200;

// The same set as UNRESERVED_CHARACTERS, spelled out as ranges, so the two must change together.
// The parameter is unsigned so that bytes from 0x80 up fall outside every range.
bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-' || c == '~';
}

// Needs an Int or Double value, since the last line dereferences without a check. The integer is
// tried first so that a large one keeps all its digits instead of passing through a double.
std::string jsonNumberText(const JSONValue& value) {
    if (const auto i = value.intValue()) {
        return numberText(*i);
    }
    return numberText(*value.doubleValue());
}

// Appends to one buffer through the whole recursion, so nested values need no joining. Each case
// dereferences only the accessor that fits its kind, and the depth of the recursion follows the
// nesting of the value.
void compactJSON(std::string& out, const JSONValue& value) {
    switch (value.kind()) {
        case JSONValue::Kind::Bool:
            out += *value.boolValue() ? "true" : "false";
            break;
        case JSONValue::Kind::Int:
        case JSONValue::Kind::Double:
            out += jsonNumberText(value);
            break;
        case JSONValue::Kind::String:
            PrettyJSON::quoteInto(out, *value.stringValue());
            break;
        case JSONValue::Kind::Array: {
            out.push_back('[');
            bool first = true;
            for (const auto& element : *value.arrayValue()) {
                if (!first)
                    out.push_back(',');
                first = false;
                compactJSON(out, element);
            }
            out.push_back(']');
            break;
        }
        case JSONValue::Kind::Object: {
            out.push_back('{');
            bool first = true;
            for (const auto& [key, member] : *value.objectPairs()) {
                if (!first)
                    out.push_back(',');
                first = false;
                PrettyJSON::quoteInto(out, key);
                out.push_back(':');
                compactJSON(out, member);
            }
            out.push_back('}');
            break;
        }
        case JSONValue::Kind::Null:
            out += "null";
            break;
    }
}

// True for empty text too, so callers check the length before they rely on it.
bool isDigits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Reads the first two characters and ignores the rest, which lets callers pass a longer tail. They
// must already know that both are digits.
int twoDigits(std::string_view text) {
    return (text[0] - '0') * 10 + (text[1] - '0');
}

// "HH:MM:SS", an optional fraction, and an optional zone ("Z" or "+HH:MM"), as a time stamp
// after a night's date is written.
bool isTimeOfDay(std::string_view text) {
    // The length test has to come first because the later tests index into the text. Seconds may
    // be 60, so a leap second such as "23:59:60" passes.
    if (text.size() < 8 || !isDigits(text.substr(0, 2)) || text[2] != ':' ||
        !isDigits(text.substr(3, 2)) || text[5] != ':' || !isDigits(text.substr(6, 2)) ||
        twoDigits(text) > 23 || twoDigits(text.substr(3)) > 59 || twoDigits(text.substr(6)) > 60) {
        return false;
    }
    text.remove_prefix(8);
    if (text.starts_with('.')) {
        // The search starts after the dot. For ".000Z" it stops at index 4 and leaves "Z" for the
        // zone test; an end of 1 means a dot with no digit behind it.
        const std::size_t digits = text.find_first_not_of("0123456789", 1);
        const std::size_t end = digits == std::string_view::npos ? text.size() : digits;
        if (end == 1) {
            return false;
        }
        text.remove_prefix(end);
    }
    if (text.empty() || text == "Z") {
        return true;
    }
    // Exactly six characters, so "+05:30" passes and "+0530" does not. The offset is only checked
    // for form; it never shifts the night's date.
    return text.size() == 6 && (text[0] == '+' || text[0] == '-') && isDigits(text.substr(1, 2)) &&
           text[3] == ':' && isDigits(text.substr(4, 2)) && twoDigits(text.substr(1)) <= 23 &&
           twoDigits(text.substr(4)) <= 59;
}

}  // namespace

// Takes the date as written and uses the time stamp only to accept or refuse the key.
std::optional<Day> nightOfAvailabilityKey(std::string_view key) {
    if (key.size() < 10 || !isDigits(key.substr(0, 4)) || key[4] != '-' ||
        !isDigits(key.substr(5, 2)) || key[7] != '-' || !isDigits(key.substr(8, 2))) {
        return std::nullopt;
    }
    if (key.size() > 10 && (key[10] != 'T' || !isTimeOfDay(key.substr(11)))) {
        return std::nullopt;
    }
    // For "2025" this adds 2 * 1000, 0 * 100 and the 25 that twoDigits reads from index 2.
    const int year = (key[0] - '0') * 1000 + (key[1] - '0') * 100 + twoDigits(key.substr(2));
    const int month = twoDigits(key.substr(5));
    const int day = twoDigits(key.substr(8));
    if (month < 1 || month > 12 || day < 1) {
        return std::nullopt;
    }
    // Days past the month's end would roll into the next month.
    const CivilDate date = civilFromDays(daysFromCivil(year, month, day));
    // "2025-02-30" comes back as 2 March, so the month differs and the key names no night.
    if (date.month != month || date.day != day) {
        return std::nullopt;
    }
    return Day(year, month, day);
}

std::string numberText(std::int64_t value) {
    return std::to_string(value);
}

std::string numberText(double value) {
    // Below 1e15 a whole double is exact and fits a long long, so the cast loses nothing: 3.0
    // becomes "3".
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e15) {
        return std::to_string(static_cast<long long>(value));
    }
    char buf[64];
    // to_chars writes no terminating zero, so the text is built from the returned end pointer.
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return ec == std::errc() ? std::string(buf, end) : std::string("null");
}

bool isAvailableStatus(std::string_view status) {
    return std::find(AVAILABLE_STATUSES.begin(), AVAILABLE_STATUSES.end(), status) !=
           AVAILABLE_STATUSES.end();
}

std::string percentEncodePlus(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    // The worst case is three characters for each byte, so the loop never has to reallocate.
    out.reserve(text.size() * 3);
    for (const char ch : text) {
        // Without the unsigned cast a byte above 0x7F could be negative and index outside HEX.
        // Encoding goes byte by byte: ':' (0x3A) becomes "%3A", and a two-byte UTF-8 character
        // becomes two such groups.
        const auto c = static_cast<unsigned char>(ch);
        if (isUnreserved(c)) {
            out.push_back(ch);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(HEX[c >> 4]);
            out.push_back(HEX[c & 0x0F]);
        }
    }
    return out;
}

bool isHttpAddress(const std::string& address) {
    CURLU* url = curl_url();
    if (url == nullptr) {
        return false;
    }
    // With no flags set, libcurl neither guesses nor fills in a scheme, so text without one fails
    // here.
    const CURLUcode rc = curl_url_set(url, CURLUPART_URL, address.c_str(), 0);
    bool ok = rc == CURLUE_OK;
    if (ok) {
        char* scheme = nullptr;
        ok = curl_url_get(url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme != nullptr &&
             (std::string_view(scheme) == "http" || std::string_view(scheme) == "https");
        // The scheme is a string allocated by libcurl and must be released with curl_free, which
        // also accepts the null left by a failed call.
        curl_free(scheme);
    }
    curl_url_cleanup(url);
    return ok;
}

std::optional<std::string> buildMonthURL(std::string_view campgroundID, const Day& monthStart) {
    // Only year and month are used: 19 July 2025 gives "2025-07-01T00:00:00.000Z", whose colons
    // are then encoded as "%3A".
    char instant[64];
    std::snprintf(instant, sizeof instant, "%04d-%02d-01T00:00:00.000Z", monthStart.year,
                  monthStart.month);
    std::string address = serviceOrigin();
    address += "/api/camps/availability/campground/";
    // Encoding turns a slash in the ID into "%2F", so an ID cannot add path segments.
    address += percentEncodePlus(campgroundID);
    address += "/month?start_date=";
    address += percentEncodePlus(instant);
    if (!isHttpAddress(address)) {
        return std::nullopt;
    }
    return address;
}

std::optional<JSONValue> readJSON(std::string_view body) {
    // Declared in this scope because the view from plainBody may point into it while the parser
    // reads.
    std::optional<std::string> decoded;
    const std::optional<std::string_view> plain = plainBody(body, decoded);
    if (!plain) {
        return std::nullopt;
    }
    body = *plain;
    auto value = JSONReader::parse(body);
    if (!value ||
        (value->kind() != JSONValue::Kind::Object && value->kind() != JSONValue::Kind::Array)) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::string> parseCampgroundID(const std::optional<std::string>& text) {
    // The first run of four or more digits, taken whole; scanned by hand so that a long pasted
    // text cannot drive a backtracking matcher deep.
    const std::string trimmed = trimmedLossy(text.value_or(std::string()));
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    for (std::size_t i = 0; i < trimmed.size();) {
        if (!isDigit(trimmed[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < trimmed.size() && isDigit(trimmed[end])) {
            ++end;
        }
        // A shorter run is skipped as a whole: in "Loop 12, camp 45678" the scan jumps past "12"
        // and returns "45678". No digit is looked at again from a later start, so the work stays
        // linear.
        if (end - i >= 4) {
            return trimmed.substr(i, end - i);
        }
        i = end;
    }
    return std::nullopt;
}

std::vector<Opening> extractOpenings(const JSONValue* document, std::string_view campgroundName,
                                     std::string_view campgroundID,
                                     const std::optional<std::vector<Span>>& ranges) {
    // A null document and one that fromDocument refuses both end as an empty list, which a caller
    // cannot tell from a month with no open night.
    const std::optional<MonthAvailability> month =
        document ? MonthAvailability::fromDocument(*document) : std::nullopt;
    return month ? month->openings(campgroundName, campgroundID, ranges) : std::vector<Opening>();
}

std::vector<Opening> extractOpenings(const std::optional<JSONValue>& document,
                                     std::string_view campgroundName, std::string_view campgroundID,
                                     const std::optional<std::vector<Span>>& ranges) {
    return extractOpenings(document ? &*document : nullptr, campgroundName, campgroundID, ranges);
}

bool isEmptyJSONValue(const JSONValue& value) {
    switch (value.kind()) {
        case JSONValue::Kind::Null:
            return true;
        case JSONValue::Kind::String:
            return value.stringValue()->empty();
        case JSONValue::Kind::Bool:
            return !*value.boolValue();
        case JSONValue::Kind::Int:
        case JSONValue::Kind::Double:
            return *value.doubleValue() == 0;
        case JSONValue::Kind::Array:
            return value.arrayValue()->empty();
        case JSONValue::Kind::Object:
            // Even an object without members counts as content, so {"error": {}} is reported as
            // "{}".
            return false;
    }
    return false;
}

std::string httpErrorDetail(const std::optional<std::string_view>& body) {
    if (!body) {
        return {};
    }
    const std::string trimmed = trimmedLossy(*body);
    if (trimmed.empty()) {
        return {};
    }
    // Keys are tried in the listed order, not the document's. {"error": "", "message": "Slow
    // down"} skips the empty text and gives "Slow down". Arrays, broken JSON and objects with none
    // of these keys filled fall through to the raw text.
    if (const auto parsed = JSONReader::parse(std::string_view(trimmed));
        parsed && parsed->kind() == JSONValue::Kind::Object) {
        for (const std::string_view key : {"error", "message", "detail"}) {
            const JSONValue* value = parsed->find(key);
            if (value == nullptr || isEmptyJSONValue(*value)) {
                continue;
            }
            if (const std::string* s = value->stringValue()) {
                return *s;
            }
            std::string out;
            compactJSON(out, *value);
            return out;
        }
    }
    return prefixCharacters(trimmed, ERROR_DETAIL_CHARACTERS);
}

std::string errorDetail(const std::optional<std::string_view>& body) {
    return httpErrorDetail(body);
}

std::optional<std::string> bodyExcerpt(std::string_view body, std::size_t limit) {
    std::optional<std::string> decoded;
    if (looksLikeGzip(body)) {
        // Unlike readJSON, a gzip body that fails to decode is still excerpted from its raw bytes.
        // The decoded string must outlive the view that is pointed at it.
        decoded = gunzip(body);
        if (decoded) {
            body = *decoded;
        }
    }
    if (body.empty()) {
        return std::nullopt;
    }
    // The limit cuts bytes and may split a UTF-8 character, so the cut comes before the lossy
    // conversion that copes with a broken tail.
    return cleanHeaderValue(utf8Lossy(body.substr(0, limit)));
}

}  // namespace tarnbell
