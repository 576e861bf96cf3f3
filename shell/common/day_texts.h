#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/day.h"

class QLocale;

namespace tarnbell {

// Month names by number; entry 0 is empty.
extern const std::array<std::string_view, 13> MONTH_NAMES;
// Short month names; June, July and September are written "June", "July" and "Sept".
extern const std::array<std::string_view, 13> SHORT_MONTH_NAMES;

// Whole nights from check-in to check-out; 0 when either does not read or the order is reversed.
int nightsBetween(std::string_view checkin, std::string_view checkout);
// "N or more nights" when the range has at least 2 nights and the minimum is below them.
std::optional<std::string> nightsCaption(int minNights, int nights);
// How a minimum stay over a range reads wherever it is chosen or shown: the nights caption while
// the minimum is below the range, else "N nights" ("1 night" for a range of one night or less).
std::string minimumStayWording(int minNights, int nights);
// "June 5" from "2026-06-05"; any other text comes back unchanged.
std::string shortDayCaption(std::string_view text);
// The day spoken in full in a locale ("Saturday, July 4, 2026"); a text that is not three
// numbers naming a real day comes back unchanged.
std::string spokenDayText(std::string_view text, const QLocale& locale);
// (month, day) of a day text, (0, 0) when it does not read.
std::pair<int, int> monthAndDay(std::string_view text);
// "July 4–6", or "July 30 – Aug 2" across months. Two days count as one month only when year and
// month both agree, so a range over the turn of a year never reads as a range within one month.
std::string dateRangeCaption(std::string_view start, std::string_view end);
// The same for two strict days; "Dates unavailable" when either does not read.
std::string stayCaption(std::string_view start, std::string_view end);

}  // namespace tarnbell
