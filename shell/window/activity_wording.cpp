/*
 * Words the short texts of the activity panel and makes the ones with site or campground names fit
 * a line, by character count and by measured width. Fixed phrases go through fittedPhrase, which
 * picks among ready wordings, while fittedName cuts a campground name step by step. Counting and
 * cutting both go by grapheme clusters, so a cut doesn't split a visible character. The functions
 * keep no changing state; text comes in and goes out as UTF-8 and passes through QString for the
 * work.
 */
#include "shell/window/activity_wording.h"

#include <QString>
#include <QTextBoundaryFinder>

#include <cmath>
#include <regex>

#include "core/base/day.h"
#include "shell/common/day_texts.h"

namespace tarnbell {

namespace {

// The size is passed along because a string_view need not end in a zero byte.
QString q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The first `count` grapheme clusters of a text.
std::string firstCharacters(std::string_view text, int count) {
    QString s = q(text);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    qsizetype end = 0;
    for (int i = 0; i < count; ++i) {
        qsizetype next = finder.toNextBoundary();
        // The finder gives -1 past the end, so a text shorter than count comes back whole.
        if (next < 0) {
            break;
        }
        end = next;
    }
    return s.left(end).toStdString();
}

bool fits(const std::string& text, const TextMeasure& measure) {
    return measure.width(q(text)) <= ACTIVITY_LINE_WIDTH;
}

// Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3.
long long roundHalfAway(double value) {
    return static_cast<long long>(std::llround(value));
}

std::string unit(long long count, const char* word) {
    return std::to_string(count) + " " + word + (count >= 2 ? "s" : "");
}

}  // namespace

int characterCount(std::string_view text) {
    QString s = q(text);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    int count = 0;
    while (finder.toNextBoundary() >= 0) {
        ++count;
    }
    return count;
}

// The order of the variants is the order of preference. The last one is returned without having to
// fit, so callers should end with their shortest wording. An empty list gives an empty text.
std::string fittedPhrase(const std::vector<std::string>& variants, const TextMeasure& measure) {
    for (const std::string& variant : variants) {
        if (characterCount(variant) <= ACTIVITY_LINE_CHARACTERS && fits(variant, measure)) {
            return variant;
        }
    }
    return variants.empty() ? std::string() : variants.back();
}

std::string shortenedLogText(std::string_view text, int maxLength) {
    // The prefix must have AM or PM and a space after it, so "9:05 PM Found a site" loses its time
    // but a 24-hour time stays.
    static const std::regex clockPrefix(R"(^\d{1,2}:\d{2}(:\d{2})?\s?[AP]M\s+)");
    std::string rest(text);
    std::smatch match;
    if (std::regex_search(rest, match, clockPrefix)) {
        rest = rest.substr(static_cast<size_t>(match.length(0)));
    }
    if (maxLength >= characterCount(rest)) {
        return rest;
    }
    // The ellipsis takes one of the characters: "Found a site" cut to 10 is "Found a s…". A length
    // of 1 or less leaves the ellipsis alone.
    return (maxLength > 1 ? firstCharacters(rest, maxLength - 1) : std::string()) + "…";
}

std::string withoutCampgroundSuffix(std::string_view name) {
    QString s = q(name);
    // The 11 characters include the leading space, so a name that is just "Campground" is kept.
    if (s.size() >= 11 && s.right(11).toLower() == QStringLiteral(" campground")) {
        return s.left(s.size() - 11).toStdString();
    }
    return std::string(name);
}

std::string fittedName(std::string_view prefix, std::string_view name, const TextMeasure& measure) {
    std::string trimmed = withoutCampgroundSuffix(name);
    std::string head(prefix);
    // The prefix is never cut; the name gets what it leaves. A prefix of 10 characters leaves 31,
    // and the loop then tries 31, 30 and so on down to 2 until the width fits too. If none does,
    // the name shrinks to a single character or the ellipsis, whatever the width.
    int budget = ACTIVITY_LINE_CHARACTERS - characterCount(prefix);
    if (budget <= 1) {
        return head + shortenedLogText(trimmed, budget);
    }
    for (int n = budget; n >= 2; --n) {
        std::string candidate = head + shortenedLogText(trimmed, n);
        if (fits(candidate, measure)) {
            return candidate;
        }
    }
    return head + shortenedLogText(trimmed, 1);
}

std::string cartedText(double seconds) {
    long long n = roundHalfAway(seconds);
    // Anything that rounds to 1 or less, even a negative time, reads as 1 second; 1.5 already
    // reads as 2 seconds.
    if (n <= 1) {
        return "Added to your cart in 1 second";
    }
    return "Added to your cart in " + std::to_string(n) + " seconds";
}

std::string openDurationText(double seconds) {
    // Rounding to tens of seconds comes before the unit is chosen, so 59 reads as "1 minute" and
    // not as 60 seconds. 94 becomes 90, "1 minute, 30 seconds"; anything below 5 rounds to 0 or
    // less and is shown as 10 seconds.
    long long s = 10 * roundHalfAway(seconds / 10);
    std::string units;
    if (s < 10) {
        units = unit(10, "second");
    } else if (s < 60) {
        units = unit(s, "second");
    } else if (s < 600) {
        units = unit(s / 60, "minute");
        if (s % 60 != 0) {
            units += ", " + unit(s % 60, "second");
        }
    } else if (s < 3600) {
        units = unit(s / 60, "minute");
    } else if (s < 86400) {
        units = unit(s / 3600, "hour");
        // The smaller unit appears only if at least one whole one is left: 3630 seconds read as "1
        // hour".
        if (s % 3600 >= 60) {
            units += ", " + unit((s % 3600) / 60, "minute");
        }
    } else {
        units = unit(s / 86400, "day");
        if (s % 86400 >= 3600) {
            units += ", " + unit((s % 86400) / 3600, "hour");
        }
    }
    return "It was open for " + units;
}

std::string yourDatesOpenedText(std::string_view site, const TextMeasure& measure) {
    return fittedPhrase(
        {"Site " + std::string(site) + " opened for your dates", "A site opened for your dates"},
        measure);
}

std::string yourDatesBookedText(std::string_view site, const TextMeasure& measure) {
    return fittedPhrase({"Someone booked site " + std::string(site) + " for your dates",
                         "Site " + std::string(site) + " was booked for your dates",
                         "A site was booked for your dates"},
                        measure);
}

std::string otherDatesText(const Card& card, bool booked, const TextMeasure& measure) {
    std::string checkout;
    // endISO is taken as the last night, so checkout is the day after: "2025-07-05" gives
    // "2025-07-06". If either day can't be read, range stays empty and the dated variants are left
    // out.
    if (auto last = Day::fromIso(card.endISO)) {
        checkout = last->adding(1).iso();
    }
    std::string range;
    if (Day::fromIso(card.startISO) && !checkout.empty()) {
        range = dateRangeCaption(card.startISO, checkout);
    }
    std::string weekday = weekdayAbbreviation(card.startISO);
    std::string verb = booked ? "booked" : "opened";
    std::string site = "Site " + card.site + " " + verb + " for ";
    std::vector<std::string> variants;
    if (!range.empty()) {
        variants.push_back(site + weekday + " " + range);
        variants.push_back(site + range);
    }
    variants.push_back(site + "other dates");
    variants.push_back(booked ? "A site was booked for other dates"
                              : "A site opened for other dates");
    return fittedPhrase(variants, measure);
}

std::string moreSitesText(int count, bool booked) {
    std::string subject = count == 1 ? "1 more site" : std::to_string(count) + " more sites";
    if (!booked) {
        return "and " + subject + " opened";
    }
    return "and " + subject + " " + (count == 1 ? "was" : "were") + " booked";
}

std::string weekdayAbbreviation(std::string_view dayText) {
    static const char* names[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    std::optional<Day> day = Day::fromIso(dayText);
    if (!day) {
        return {};
    }
    // 1 January 1970 was a Thursday.
    int offset = (Day(1970, 1, 1).days(*day) % 7 + 7 + 4) % 7;
    // 2025-07-05 is 20274 days after the start, remainder 2, and (2 + 7 + 4) % 7 is 6, "Sat".
    // Adding 7 keeps the index from going negative for days before 1970.
    return names[offset];
}

}  // namespace tarnbell
