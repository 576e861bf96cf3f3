#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/model/site_table.h"

namespace tarnbell {

// Campsites known to be accessible: a built-in set, plus the ones the booking page marked as
// accessible, learned into the current run context for its lifetime (never saved).
// Every operation takes an empty ID as "absent".
struct AccessibleSites {
    static const SiteTable::IDSet& known();

    static void learn(std::string_view campsiteID);
    static bool isLearned(std::string_view campsiteID);

    // The campsite ID in a campsite page address (".../campsites/12345?tab=x" gives 12345);
    // none unless the segment is one or more decimal digits.
    static std::optional<std::string> campsiteID(std::string_view url);

    // Whether automatic add-to-cart must pass this campsite over: never when the user accepts
    // accessible sites; otherwise when the site is known or learned to be accessible.
    static bool shouldSkip(std::string_view campsiteID, bool accessibleOK);
};

}  // namespace tarnbell
