/*
 * Decides whether a campsite counts as accessible, from a fixed set of IDs and a second set that
 * grows during the run. The learned IDs live in the current run context, so learning and lookup
 * see the same set only while that context is current. A separate parser takes the campsite ID out
 * of a page address.
 */
#include "core/model/accessible_sites.h"

#include "core/base/run_context.h"
#include "core/base/text.h"

namespace tarnbell {

namespace {

// The first piece of `text` split at `separator` with empty pieces dropped, or the empty text:
// "?a" gives "a", "x?y" gives "x".
std::string_view firstNonEmptyPiece(std::string_view text, char separator) {
    std::size_t start = 0;
    while (start < text.size() && text[start] == separator) {
        ++start;
    }
    text.remove_prefix(start);
    // Without a further separator find gives npos, and substr then returns all that is left; a
    // text of separators alone ends up empty.
    return text.substr(0, text.find(separator));
}

}  // namespace

const SiteTable::IDSet& AccessibleSites::known() {
    static const SiteTable::IDSet ids{
        "6",   "43",  "52",  "74",  "79",   "83",   "84",       "85",       "86",
        "96",  "97",  "99",  "108", "222",  "584",  "585",      "587",      "589",
        "591", "697", "712", "724", "736",  "753",  "769",      "779",      "910",
        "912", "913", "915", "976", "1129", "1145", "10054621", "10054622",
    };
    return ids;
}

void AccessibleSites::learn(std::string_view campsiteID) {
    if (campsiteID.empty()) {
        return;
    }
    RunContext::current()->learnedAccessibleSites().with(
        [&](std::set<std::string>& learned) { learned.emplace(campsiteID); });
}

bool AccessibleSites::isLearned(std::string_view campsiteID) {
    if (campsiteID.empty()) {
        return false;
    }
    return RunContext::current()->learnedAccessibleSites().with(
        [&](const std::set<std::string>& learned) {
            // This set is searched by std::string, so the view has to be copied into one first.
            return learned.find(std::string(campsiteID)) != learned.end();
        });
}

std::optional<std::string> AccessibleSites::campsiteID(std::string_view url) {
    std::string_view rest = firstNonEmptyPiece(url, '?');
    rest = firstNonEmptyPiece(rest, '#');
    constexpr std::string_view marker = "/campsites/";
    std::size_t at = rest.find(marker);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    // Empty pieces are dropped here too, so "/campsites//123/photos" still gives 123, while
    // "/campsites/12a" fails the digit test below.
    std::string_view id = firstNonEmptyPiece(rest.substr(at + marker.size()), '/');
    // Page addresses carry IDs in ASCII; anything else is not a campsite ID.
    if (id.empty() || !isAsciiDigits(id)) {
        return std::nullopt;
    }
    return std::string(id);
}

bool AccessibleSites::shouldSkip(std::string_view campsiteID, bool accessibleOK) {
    if (accessibleOK || campsiteID.empty()) {
        return false;
    }
    // The fixed set is asked first, so a built-in ID is answered without touching the run context.
    const SiteTable::IDSet& builtIn = known();
    if (builtIn.find(campsiteID) != builtIn.end()) {
        return true;
    }
    return isLearned(campsiteID);
}

}  // namespace tarnbell
