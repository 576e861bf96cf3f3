/*
 * Keeps three independent stores of recent evidence about nights: held, refused, and closed by the
 * system's own cart. Stays come in as date texts and are turned into sets of nights, and every
 * comparison is made on those sets; a stay that yields no nights records nothing and matches
 * nothing. Entries carry a time and are checked against the clock when they are used, so nothing
 * has to run in the background to expire them. Held nights and refusals can be asked about
 * repeatedly, while a closure is used up by the question that matches it. Campsite addresses are
 * brought to one form both when a closure is noted and when it is looked up, since they are
 * compared as plain text.
 */
#include "core/grab/nights_held.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "core/base/run_context.h"
#include "core/base/text.h"
#include "core/grab/grab_driver.h"
#include "core/model/rec_gov.h"
#include "core/model/reservation_scope.h"

namespace tarnbell {

namespace {

// Covers ASCII letters only and ignores the locale, so a byte of a non-ASCII character is never
// taken for a letter.
bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The characters an address may hold as written; anything else (spaces, quotes, angle
// brackets, non-ASCII bytes) means the text is not an address.
bool isAddressCharacter(char c) {
    if (isAlpha(c) || isDigit(c)) {
        return true;
    }
    return std::string_view("-._~:/?#[]@!$&'()*+,;=%").find(c) != std::string_view::npos;
}

// Keeps the last remaining character, so a path that is only "/" stays as it is, while "/Camp/7//"
// becomes "/Camp/7".
void dropTrailingSlashes(std::string& text) {
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
}

// The address with query and fragment dropped, scheme and host lower-cased and the path's
// trailing slashes removed; none when the text cannot be read as an address.
std::optional<std::string> normalizedAddress(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (!isAddressCharacter(text[i])) {
            return std::nullopt;
        }
        // A percent sign must be followed by two hex digits: "%2F" passes, while "%2" at the end
        // of the text makes the whole text unreadable as an address. The length test comes first
        // so that the two lookups stay inside the text.
        if (text[i] == '%' && (i + 2 >= text.size() || !isAsciiHexDigit(text[i + 1]) ||
                               !isAsciiHexDigit(text[i + 2]))) {
            return std::nullopt;
        }
    }
    // Query and fragment go before anything is split, so a "/", ":" or "@" inside them cannot be
    // mistaken for part of the host or path.
    std::string_view rest = text.substr(0, text.find_first_of("?#"));
    std::string out;
    // A scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
    if (!rest.empty() && isAlpha(rest.front())) {
        size_t end = 1;
        while (end < rest.size() && (isAlpha(rest[end]) || isDigit(rest[end]) || rest[end] == '+' ||
                                     rest[end] == '-' || rest[end] == '.')) {
            ++end;
        }
        // Without a colon right after these characters they are not a scheme. Nothing is consumed
        // then, and the text is handled as a plain path with its case kept.
        if (end < rest.size() && rest[end] == ':') {
            out = asciiLower(rest.substr(0, end)) + ":";
            rest.remove_prefix(end + 1);
        }
    }
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        // find gives npos when no path follows, and the minimum turns that into the end of the
        // text, so the authority is then all that is left.
        const size_t authorityEnd = std::min(rest.find('/'), rest.size());
        const std::string_view authority = rest.substr(0, authorityEnd);
        // User information before the last "@" can depend on case and is copied unchanged; only
        // the host and port after it are lower-cased. The path below keeps its case for the same
        // reason.
        const size_t at = authority.rfind('@');
        const size_t hostStart = at == std::string_view::npos ? 0 : at + 1;
        out += "//";
        out += authority.substr(0, hostStart);
        out += asciiLower(authority.substr(hostStart));
        rest.remove_prefix(authorityEnd);
    }
    std::string path(rest);
    dropTrailingSlashes(path);
    return out + path;
}

bool shareANight(const std::set<Day>& a, const std::set<Day>& b) {
    return std::any_of(a.begin(), a.end(), [&](const Day& night) { return b.contains(night); });
}

}  // namespace

std::set<Day> NightsHeld::nights(const std::optional<std::string>& checkin,
                                 const std::optional<std::string>& checkout) {
    const std::optional<Day> first = RecGov::parseDay(checkin);
    const std::optional<Day> out = RecGov::parseDay(checkout);
    // Both dates must read and check-out must be later. Equal dates give no nights, which callers
    // treat as nothing to record or match.
    if (!first || !out || !(*first < *out)) {
        return {};
    }
    std::set<Day> days;
    // Check-out day is left out: "July 4, 2025" to "July 7, 2025" gives the nights of the 4th, 5th
    // and 6th. A stay that begins on the 7th therefore shares no night with it.
    for (Day night = *first; night < *out; night = night.adding(1)) {
        days.insert(night);
    }
    return days;
}

std::string NightsHeld::normalizedCampsite(const std::string& url) {
    const std::string_view trimmed = trimWhitespaceAndNewlines(url);
    // An empty result means no campsite at all, and both closure methods stop on it, so blank
    // addresses never match each other.
    if (trimmed.empty()) {
        return "";
    }
    if (std::optional<std::string> address = normalizedAddress(trimmed)) {
        return *address;
    }
    // A text that does not read as an address is still cut and stripped, but its case is kept. It
    // can match only texts written with the same case.
    std::string cut(trimmed.substr(0, trimmed.find_first_of("?#")));
    dropTrailingSlashes(cut);
    return cut;
}

// Held nights --------------------------------------------------------------------------------

void NightsHeld::note(const std::optional<std::string>& checkin,
                      const std::optional<std::string>& checkout, const std::string& why,
                      std::optional<double> expiresAt) {
    const double now = Clock::now();
    const std::set<Day> stay = nights(checkin, checkout);
    if (stay.empty()) {
        return;
    }
    // With now at 1000, an end of 1600 is kept until 2080, and a missing, zero or non-finite end
    // until 1000 + 900 + 480 = 2380. An end already past still counts within the margin: 700 gives
    // 1180 and is noted, 500 gives 980 and is dropped below.
    double until = expiresAt && std::isfinite(*expiresAt) && *expiresAt > 0
                       ? *expiresAt
                       : now + DEFAULT_HOLD_SECONDS;
    until += HELD_MARGIN_SECONDS;
    if (!(until > now)) {
        return;
    }
    store_.with([&](std::map<Day, Held>& held) {
        for (const Day& night : stay) {
            auto found = held.find(night);
            // Only a strictly later end is kept, so at an equal end the newer reason replaces the
            // old one. An entry that has run out ends before now and so before the new end, which
            // means it is overwritten here.
            if (found != held.end() && found->second.until > until) {
                continue;
            }
            held[night] = Held{until, why};
        }
    });
}

std::optional<std::string> NightsHeld::covering(const std::optional<std::string>& checkin,
                                                const std::optional<std::string>& checkout) {
    const double now = Clock::now();
    const std::set<Day> stay = nights(checkin, checkout);
    if (stay.empty()) {
        return std::nullopt;
    }
    return store_.with([&](std::map<Day, Held>& held) -> std::optional<std::string> {
        std::optional<std::string> why;
        for (const Day& night : stay) {
            auto found = held.find(night);
            // One night that is free or has run out settles the answer for the whole stay. A night
            // still counts as held at the exact moment its time ends.
            if (found == held.end() || now > found->second.until) {
                return std::nullopt;
            }
            // Overwritten on each pass, so when the nights carry different reasons, the one
            // returned belongs to the last night of the stay.
            why = found->second.why;
        }
        return why;
    });
}

std::vector<std::pair<Day, std::string>> NightsHeld::coveredWithinWatchedSpans(
    const std::vector<Span>& spans) {
    const double now = Clock::now();
    if (spans.empty()) {
        return {};
    }
    // The store is ordered by night, so the list comes out sorted.
    return store_.with([&](std::map<Day, Held>& held) {
        std::vector<std::pair<Day, std::string>> listed;
        for (const auto& [night, entry] : held) {
            // Entries that have run out are passed over but stay in the map; note() replaces them
            // if the same night is held again.
            if (entry.until < now) {
                continue;
            }
            // Named: clang before 16 does not let a lambda capture a structured binding.
            const Day& heldNight = night;
            // A span includes its start and excludes its end, as stays do. A night that lies in
            // several overlapping spans is still listed once.
            const bool watched = std::any_of(spans.begin(), spans.end(), [&](const Span& span) {
                return span.start <= heldNight && heldNight < span.end;
            });
            if (watched) {
                listed.emplace_back(night, entry.why);
            }
        }
        return listed;
    });
}

// Refusals -----------------------------------------------------------------------------------

void NightsHeld::noteRefused(const std::optional<std::string>& campgroundID,
                             const std::optional<std::string>& checkin,
                             const std::optional<std::string>& checkout, const std::string& why) {
    const double now = Clock::now();
    std::set<Day> stay = nights(checkin, checkout);
    if (stay.empty()) {
        return;
    }
    // A missing campground is keyed as an empty text here and in refusing(), so a refusal noted
    // without one is found by a question without one.
    std::string scope = ReservationScope::key(campgroundID.value_or(""));
    refused_.with([&](std::vector<Refusal>& refusals) {
        // Clears refusals that have reached 120 seconds and an earlier one for the same scope and
        // nights. A repeated refusal therefore restarts the two minutes with its new reason, and
        // the list holds one entry per scope and set of nights.
        std::erase_if(refusals, [&](const Refusal& r) {
            return now - r.at >= REFUSAL_LIFETIME || (r.scope == scope && r.nights == stay);
        });
        // Scope and nights are moved away here, so this has to come after the comparison above,
        // which still reads them.
        refusals.push_back(Refusal{std::move(scope), std::move(stay), now, why});
    });
}

std::optional<std::string> NightsHeld::refusing(const std::optional<std::string>& campgroundID,
                                                const std::optional<std::string>& checkin,
                                                const std::optional<std::string>& checkout) {
    const double now = Clock::now();
    const std::set<Day> stay = nights(checkin, checkout);
    if (stay.empty()) {
        return std::nullopt;
    }
    const std::string scope = ReservationScope::key(campgroundID.value_or(""));
    return refused_.with([&](std::vector<Refusal>& refusals) -> std::optional<std::string> {
        std::erase_if(refusals, [&](const Refusal& r) { return now - r.at >= REFUSAL_LIFETIME; });
        for (const Refusal& r : refusals) {
            // The sets must be equal, not merely overlap: a refusal of the 4th to the 6th does not
            // stop a try for the 4th and 5th, which the site may accept.
            if (r.scope == scope && r.nights == stay) {
                return r.why;
            }
        }
        return std::nullopt;
    });
}

// Own-cart closures --------------------------------------------------------------------------

void NightsHeld::noteOwnCartClosure(const std::string& url,
                                    const std::optional<std::string>& checkin,
                                    const std::optional<std::string>& checkout) {
    const double now = Clock::now();
    std::string campsite = normalizedCampsite(url);
    std::set<Day> stay = nights(checkin, checkout);
    if (campsite.empty() || stay.empty()) {
        return;
    }
    ownCartClosures_.with([&](std::vector<OwnCartClosure>& closures) {
        // An earlier closure at this campsite that shares even one night is removed whole, with
        // its other nights: {4, 5} followed by {5, 6} leaves only {5, 6}. Closures at one campsite
        // therefore never overlap, and a night can be consumed from one of them only.
        std::erase_if(closures, [&](const OwnCartClosure& c) {
            return now - c.at > OWN_CART_CLOSURE_LIFETIME ||
                   (c.campsite == campsite && shareANight(c.nights, stay));
        });
        closures.push_back(OwnCartClosure{std::move(campsite), std::move(stay), now});
    });
}

std::set<Day> NightsHeld::consumeOwnCartClosure(const std::string& url,
                                                const std::set<Day>& nights) {
    const double now = Clock::now();
    const std::string campsite = normalizedCampsite(url);
    if (campsite.empty() || nights.empty()) {
        return {};
    }
    return ownCartClosures_.with([&](std::vector<OwnCartClosure>& closures) {
        // Old closures are cleared before the search so that none of them can match. One that is
        // exactly 300 seconds old still counts.
        std::erase_if(closures, [&](const OwnCartClosure& c) {
            return now - c.at > OWN_CART_CLOSURE_LIFETIME;
        });
        for (auto closure = closures.begin(); closure != closures.end(); ++closure) {
            if (closure->campsite != campsite || !shareANight(closure->nights, nights)) {
                continue;
            }
            std::set<Day> shared;
            for (const Day& night : nights) {
                // Each night is taken out as it is reported, so it explains one closing only. With
                // {4, 5} stored, asking for {5, 6} answers {5} and leaves {4}; asking for {5}
                // again answers nothing.
                if (closure->nights.erase(night) > 0) {
                    shared.insert(night);
                }
            }
            if (closure->nights.empty()) {
                // Erasing makes the loop's iterator invalid, which is harmless only because the
                // function returns right after. Going on to further closures would need the
                // iterator that erase returns.
                closures.erase(closure);
            }
            return shared;
        }
        return std::set<Day>{};
    });
}

// The stores are emptied one after another, each under its own lock, so a call on another thread
// can find the held nights gone while refusals or closures are still there.
void NightsHeld::resetAccountEvidence() {
    store_.set({});
    refused_.set({});
    ownCartClosures_.set({});
}

}  // namespace tarnbell
