/*
 * Builds page addresses for the reservation service and converts its dates between text and days.
 * Both page methods go through one helper that checks the ID before joining origin, path and ID.
 * The date methods share DATE_FORMAT, and the exact parser reuses the lenient one and then prints
 * the day again to compare.
 */
#include "core/model/rec_gov.h"

#include "core/base/service_origin.h"
#include "core/base/text.h"

namespace tarnbell {

namespace {

std::optional<std::string> pageURL(std::string_view section, std::string_view id) {
    if (!RecGov::isPlainID(id)) {
        return std::nullopt;
    }
    std::string url = serviceOrigin();
    url += section;
    url += id;
    return url;
}

}  // namespace

std::string RecGov::host() {
    std::string origin = serviceOrigin();
    std::string_view rest = origin;
    if (auto scheme = rest.find("://"); scheme != std::string_view::npos) {
        rest.remove_prefix(scheme + 3);
    }
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (auto userInfo = rest.rfind('@'); userInfo != std::string_view::npos) {
        rest.remove_prefix(userInfo + 1);
    }
    // Drop a port, but not the inside of a bracketed IPv6 literal.
    if (auto colon = rest.rfind(':');
        colon != std::string_view::npos && rest.find(']', colon) == std::string_view::npos) {
        rest = rest.substr(0, colon);
    }
    return std::string(rest);
}

bool RecGov::isPlainID(std::string_view id) {
    return isAsciiDigits(id);
}

std::optional<std::string> RecGov::campgroundURL(std::string_view id) {
    return pageURL("/camping/campgrounds/", id);
}

std::optional<std::string> RecGov::campsiteURL(std::string_view id) {
    return pageURL("/camping/campsites/", id);
}

std::string RecGov::formatDate(double secondsSince1970, const Calendar& calendar) {
    return formatMoment(secondsSince1970, DATE_FORMAT, calendar);
}

std::string RecGov::formatDay(const Day& day) {
    // The namespace must be named, as the member of the same name hides the free function here.
    return tarnbell::formatDay(day, DATE_FORMAT);
}

std::optional<Day> RecGov::parseDay(std::optional<std::string_view> text) {
    if (!text) {
        return std::nullopt;
    }
    const std::string_view trimmed = trimWhitespaceAndNewlines(*text);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return tarnbell::parseDay(trimmed, DATE_FORMAT);
}

std::optional<Day> RecGov::parseExactDay(std::string_view text) {
    const std::optional<Day> day = parseDay(text);
    if (!day || formatDay(*day) != trimWhitespaceAndNewlines(text)) {
        return std::nullopt;
    }
    return day;
}

}  // namespace tarnbell
