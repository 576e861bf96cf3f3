#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/model/card.h"
#include "shell/window/text_measure.h"

namespace tarnbell {

// The activity panel's line: at most this many characters and this many points wide.
inline constexpr int ACTIVITY_LINE_CHARACTERS = 41;
inline constexpr double ACTIVITY_LINE_WIDTH = 268;

// Characters as the reader sees them (grapheme clusters).
int characterCount(std::string_view text);

// The first variant of at most 41 characters that fits 268 points; else the last one.
std::string fittedPhrase(const std::vector<std::string>& variants, const TextMeasure& measure);
// A leading clock time dropped, then cut to the length with "…" as its last character.
std::string shortenedLogText(std::string_view text, int maxLength);
// The name without a trailing " Campground" in any letter case ("Camp 4" stays as it is).
std::string withoutCampgroundSuffix(std::string_view name);
// The prefix and the campground name (without " Campground"), shortened until the line fits.
std::string fittedName(std::string_view prefix, std::string_view name, const TextMeasure& measure);
std::string cartedText(double seconds);
std::string openDurationText(double seconds);
std::string yourDatesOpenedText(std::string_view site, const TextMeasure& measure);
std::string yourDatesBookedText(std::string_view site, const TextMeasure& measure);
std::string otherDatesText(const Card& card, bool booked, const TextMeasure& measure);
std::string moreSitesText(int count, bool booked);
// "Sat" for "2025-07-05"; empty when the text is not a day.
std::string weekdayAbbreviation(std::string_view dayText);

}  // namespace tarnbell
