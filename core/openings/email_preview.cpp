/*
 * Builds the values the e-mail planner works on and turns them into finished messages with a
 * subject, a plain body and an HTML body. Constructors and make() do the normalizing: recipients
 * are trimmed and lowercased, names are flattened to one line, matches are filtered and sorted,
 * and a key exists only for valid parts. The two renderers rely on that work, gather their text as
 * a list of entries and hand it to fillBodies, which needs the message's bookingURLs to be filled
 * first. EmailPreviewExamples::all() runs a planner over made-up openings, so its examples pass
 * through the same renderers.
 */
#include "core/openings/email_preview.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include "core/base/day.h"
#include "core/base/service_origin.h"
#include "core/base/utf8.h"
#include "core/model/date_ranges.h"
#include "core/openings/email_preview_planner.h"
#include "core/openings/email_text.h"
#include "core/service/header_text.h"

namespace tarnbell {

namespace {

// Lower case of the scripts that addresses and names are written in here: Latin (basic,
// Latin-1, Extended-A and Additional), Greek, Cyrillic, Armenian and full-width Latin.
std::string lowercased(std::string_view text) {
    const std::string wellFormed = utf8Lossy(text);
    std::string out;
    out.reserve(wellFormed.size());
    for (std::size_t i = 0; i < wellFormed.size();) {
        const Utf8Scalar scalar = decodeUtf8(wellFormed, i);
        i += scalar.length;
        char32_t c = scalar.value;
        // Matches alphabets where capital and small letters alternate and each capital sits an
        // even distance from `first`. 0x0139 is odd, yet its offset is 0, so it counts as a
        // capital and 0x013A does not.
        const auto even = [&](char32_t first, char32_t last) {
            return c >= first && c <= last && (c - first) % 2 == 0;
        };
        // The only case that turns one scalar into two: the plain i is written here, and the
        // combining dot goes out through the shared append at the end of the loop.
        if (c == 0x0130) {
            appendUtf8(out, U'i');
            c = 0x0307;  // capital I with dot above keeps its dot
        } else if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) ||
                   (c >= 0x0391 && c <= 0x03A9 && c != 0x03A2) || (c >= 0x0410 && c <= 0x042F) ||
                   (c >= 0xFF21 && c <= 0xFF3A)) {
            c += 0x20;
        } else if (c == 0x0178) {
            // The small y with diaeresis lies in Latin-1, not next to its capital, so neither the
            // fixed distance nor the pair rule fits.
            c = 0xFF;
        } else if (even(0x0100, 0x012E) || even(0x0132, 0x0136) || even(0x0139, 0x0147) ||
                   even(0x014A, 0x0176) || even(0x0179, 0x017D) || even(0x1E00, 0x1E94) ||
                   even(0x1EA0, 0x1EFE) || even(0x0460, 0x0480) || even(0x048A, 0x04BE) ||
                   even(0x04D0, 0x052E)) {
            c += 1;
        } else if (c == 0x0386) {
            // Accented Greek capitals have no common distance to their small letters: 0x26 here,
            // then 0x25, 0x40 and 0x3F in the next branches.
            c = 0x03AC;
        } else if (c >= 0x0388 && c <= 0x038A) {
            c += 0x25;
        } else if (c == 0x038C) {
            c = 0x03CC;
        } else if (c == 0x038E || c == 0x038F) {
            c += 0x3F;
        } else if (c >= 0x0400 && c <= 0x040F) {
            c += 0x50;
        } else if (c >= 0x0531 && c <= 0x0556) {
            c += 0x30;
        }
        appendUtf8(out, c);
    }
    return out;
}

std::string plural(long long count) {
    return count == 1 ? "" : "s";
}

std::string joined(const std::vector<std::string>& pieces, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) {
            out += separator;
        }
        out += pieces[i];
    }
    return out;
}

// The limit counts kept matches, not those looked at, so skipped ones use up no place. Of two
// matches with one ID the first keeps its label. Sorting comes last, because which matches survive
// depends on input order.
std::vector<EmailSearchMatch> keptMatches(const std::vector<EmailSearchMatch>& matches) {
    std::vector<EmailSearchMatch> kept;
    std::set<std::string> seen;
    for (const EmailSearchMatch& match : matches) {
        if (kept.size() == EMAIL_MAX_MATCHES) {
            break;
        }
        if (!hasCharacterCountIn(match.id(), EMAIL_MAX_ID_CHARACTERS) ||
            !seen.insert(match.id()).second) {
            continue;
        }
        kept.push_back(match);
    }
    std::sort(kept.begin(), kept.end(),
              [](const EmailSearchMatch& a, const EmailSearchMatch& b) { return a.id() < b.id(); });
    return kept;
}

// The bodies of a message from its entries: plain, entries apart by an empty line; HTML, one
// paragraph per entry with its lines apart by "<br>", a line that is one of the message's own
// campsite addresses as a link, and every other line escaped.
void fillBodies(EmailPreviewMessage& message, const std::vector<std::string>& entries) {
    // Reads message.bookingURLs, so the caller must fill that list first; otherwise the addresses
    // would come out as plain escaped text in the HTML.
    message.plainBody = joined(entries, "\n\n");
    std::vector<std::string> paragraphs;
    for (const std::string& entry : entries) {
        std::vector<std::string> pieces;
        std::size_t start = 0;
        while (true) {
            const std::size_t newline = entry.find('\n', start);
            // On the last line `newline` is npos, and substr cuts the huge count that results to
            // the end of the entry.
            const std::string piece = entry.substr(start, newline - start);
            // The whole line must equal a booking address. An address with other words on its line
            // stays plain text, which is why the renderers put each address on a line of its own.
            const bool isAddress = std::find(message.bookingURLs.begin(), message.bookingURLs.end(),
                                             piece) != message.bookingURLs.end();
            pieces.push_back(isAddress ? "<a href=\"" + htmlEscaped(piece) +
                                             "\">Open campsite on Recreation.gov</a>"
                                       : htmlEscaped(piece));
            if (newline == std::string::npos) {
                break;
            }
            start = newline + 1;
        }
        paragraphs.push_back("<p>" + joined(pieces, "<br>\n") + "</p>");
    }
    message.htmlBody = joined(paragraphs, "\n");
}

// 2026-09-10 14:10:00 UTC: when the preview's made-up openings were seen.
double previewWallTimeBase() {
    return static_cast<double>(daysFromCivil(2026, 9, 10)) * 86400.0 + 14 * 3600 + 10 * 60;
}

EmailOpeningCandidate previewOpening(int index, const std::string& searchID, int nights,
                                     double at) {
    // The index sets campsite, episode and site label apart: 0 gives campsite 10077451, site 037
    // and episode preview-0, and 31 gives 10077482, site 068 and preview-31.
    const std::string campsiteID = std::to_string(10077451 + index);
    const std::optional<EmailOpeningKey> key = EmailOpeningKey::make(
        "232447", campsiteID, "2027-07-30", nights == 2 ? "2027-08-01" : "2027-08-02",
        "preview-" + std::to_string(index));
    char site[16];
    std::snprintf(site, sizeof site, "%03d", index + 37);
    const std::string label = searchID == "weekend" ? "Yosemite weekend" : "Long weekend";
    // The key is made of fixed, valid parts.
    return EmailOpeningCandidate(*key, "Upper Pines", site, {EmailSearchMatch(searchID, label)}, at,
                                 at + 60, previewWallTimeBase() + at);
}

}  // namespace

// The watch ID is taken as it is. The planner keys its rate history by the recipient ID made here,
// so spellings that differ in case or outer spaces share one limit.
EmailPlanningContext::EmailPlanningContext(std::string_view accountID, std::string_view recipientID,
                                           std::string watchID)
    : accountID_(trimmedLossy(accountID)),
      recipientID_(lowercased(trimmedLossy(recipientID))),
      watchID_(std::move(watchID)) {}

EmailSearchMatch::EmailSearchMatch(std::string id, std::string_view label)
    : id_(std::move(id)), label_(singleLine(label)) {}

// Each check that fails ends in none, not in a partly filled key. The default constructor is
// private, so outside code has to come through here for a new key, and later code can rely on the
// parts without testing them again.
std::optional<EmailOpeningKey> EmailOpeningKey::make(std::string_view campgroundID,
                                                     std::string_view campsiteID,
                                                     std::string_view checkInISO,
                                                     std::string_view checkOutISO,
                                                     std::string_view episodeID) {
    std::optional<std::string> campground = canonicalNumericID(campgroundID);
    std::optional<std::string> campsite = canonicalNumericID(campsiteID);
    if (!campground || !campsite) {
        return std::nullopt;
    }
    // Only the exact written form names the stay: no spaces, no other spelling of a date.
    const std::optional<Span> stay = exactStayDates(checkInISO, checkOutISO);
    if (!stay) {
        return std::nullopt;
    }
    const Day start = stay->start;
    const Day end = stay->end;
    if (!hasCharacterCountIn(episodeID, EMAIL_MAX_ID_CHARACTERS)) {
        return std::nullopt;
    }
    EmailOpeningKey key;
    key.campgroundID_ = std::move(*campground);
    key.campsiteID_ = std::move(*campsite);
    key.checkInISO_ = std::string(checkInISO);
    key.checkOutISO_ = std::string(checkOutISO);
    key.episodeID_ = std::string(episodeID);
    // Derived once from the checked dates: 2027-07-30 to 2027-08-01 gives 2. A valid stay has at
    // least 1, which the planner relies on when a search is new.
    key.nights_ = start.days(end);
    return key;
}

std::string EmailOpeningKey::bookingURL() const {
    return serviceOrigin() + "/camping/campsites/" + campsiteID_;
}

// The parts are numeric IDs and dates, which contain no "|", so two different stays cannot give
// the same text.
std::string EmailOpeningKey::pendingKey() const {
    return campgroundID_ + "|" + campsiteID_ + "|" + checkInISO_ + "|" + checkOutISO_;
}

EmailOpeningCandidate::EmailOpeningCandidate(EmailOpeningKey key, std::string_view campground,
                                             std::string_view site,
                                             const std::vector<EmailSearchMatch>& matches,
                                             double observedAt, double expiresAt,
                                             std::optional<double> observedWallTime)
    : key_(std::move(key)),
      campground_(singleLine(campground)),
      site_(singleLine(site)),
      matches_(keptMatches(matches)),
      observedAt_(observedAt),
      expiresAt_(expiresAt),
      observedWallTime_(observedWallTime) {}

// Everything but the matches is copied. When one ID comes twice the first wins, so the planner can
// pass held and new matches as one list and get a merged set.
EmailOpeningCandidate EmailOpeningCandidate::withMatches(
    const std::vector<EmailSearchMatch>& matches) const {
    EmailOpeningCandidate copy = *this;
    copy.matches_ = keptMatches(matches);
    return copy;
}

// The span is half-open: observed at 0 and expiring at 60, the candidate is valid at 0 and at 59
// but not at 60. A `now` that is NaN fails the comparisons and gives false.
bool EmailOpeningCandidate::isValid(double now) const {
    return std::isfinite(observedAt_) && std::isfinite(expiresAt_) && observedAt_ < expiresAt_ &&
           observedAt_ <= now && now < expiresAt_;
}

std::string_view rawValue(EmailPreviewKind kind) {
    switch (kind) {
        case EmailPreviewKind::availability:
            return "availability";
        case EmailPreviewKind::verifiedCart:
            return "verifiedCart";
        case EmailPreviewKind::cartNeedsReview:
            return "cartNeedsReview";
    }
    return "availability";
}

// The test for a finite value comes first because std::clamp and std::max would let a NaN through.
// An infinite window therefore becomes 300 rather than staying infinite.
EmailPreviewPolicy::EmailPreviewPolicy(double groupingSeconds, int availabilityLimit,
                                       double rateWindowSeconds, int listedOpenings)
    : groupingSeconds_(std::isfinite(groupingSeconds) ? std::clamp(groupingSeconds, 0.0, 2.0)
                                                      : 2.0),
      availabilityLimit_(std::clamp(availabilityLimit, 1, 10)),
      rateWindowSeconds_(std::isfinite(rateWindowSeconds) ? std::max(rateWindowSeconds, 2.0)
                                                          : 300.0),
      listedOpenings_(std::clamp(listedOpenings, 1, 20)) {}

std::string openingLines(const EmailOpeningCandidate& candidate) {
    const EmailOpeningKey& key = candidate.key();
    return candidate.campground() + " · site " + candidate.site() + "\nCheck in " +
           key.checkInISO() + "; check out " + key.checkOutISO() + " · " +
           std::to_string(key.nights()) + " night" + plural(key.nights());
}

std::string stampLine(const std::optional<double>& secondsSince1970, std::string_view label) {
    // The line break belongs to the stamp, so callers append the result without a test and an
    // unknown time leaves no empty line behind.
    if (!secondsSince1970 || !std::isfinite(*secondsSince1970)) {
        return "";
    }
    static const Calendar utc = Calendar::fixedOffset(0);
    return "\n" + std::string(label) + " " +
           formatMoment(*secondsSince1970, "MMM d, yyyy 'at' HH:mm:ss 'UTC'", utc);
}

EmailPreviewMessage renderAvailabilityMessage(const std::vector<EmailOpeningCandidate>& due,
                                              int listedOpenings) {
    std::vector<EmailOpeningCandidate> sorted = due;
    // Longer stays come first, then earlier check-in, then campsite ID and episode ID as text, so
    // "10" sorts before "9". Openings equal in all four keep the order they came in.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const EmailOpeningCandidate& a, const EmailOpeningCandidate& b) {
                         const EmailOpeningKey& x = a.key();
                         const EmailOpeningKey& y = b.key();
                         if (x.nights() != y.nights()) {
                             return x.nights() > y.nights();
                         }
                         return std::tie(x.checkInISO(), x.campsiteID(), x.episodeID()) <
                                std::tie(y.checkInISO(), y.campsiteID(), y.episodeID());
                     });

    // Pick openings for searches not yet represented first, so that one long list for a
    // single search cannot hide the only opening of another.
    std::vector<EmailOpeningCandidate> picked;
    // A second copy, because picking moves elements out while `sorted` is still needed whole for
    // the labels and the campsite count.
    std::vector<EmailOpeningCandidate> remaining = sorted;
    std::set<std::string> covered;
    // With a limit of 2, three openings for search A and one shorter opening for search B, the
    // first pick is A's longest and the second is B's, although A has two longer ones left.
    while (static_cast<int>(picked.size()) < listedOpenings && !remaining.empty()) {
        auto next = std::find_if(remaining.begin(), remaining.end(), [&](const auto& candidate) {
            return std::any_of(
                candidate.matches().begin(), candidate.matches().end(),
                [&](const EmailSearchMatch& m) { return !covered.contains(m.id()); });
        });
        // Once the searches of all remaining openings are covered, the free places go to the front
        // of the list, the longest stay still left.
        if (next == remaining.end()) {
            next = remaining.begin();
        }
        for (const EmailSearchMatch& match : next->matches()) {
            covered.insert(match.id());
        }
        picked.push_back(std::move(*next));
        remaining.erase(next);
    }

    std::map<std::string, std::string> labels;
    std::set<std::string> sites;
    for (const EmailOpeningCandidate& candidate : sorted) {
        for (const EmailSearchMatch& match : candidate.matches()) {
            // When candidates carry different labels for one ID, the last in sorted order is kept.
            // The map also makes the IDs distinct and puts them in order for searchIDs.
            labels[match.id()] = match.label().empty() ? "Your search" : match.label();
        }
        // Two stays at one campsite add the same entry, so they count as two options but one
        // campsite.
        sites.insert(candidate.key().campgroundID() + "|" + candidate.key().campsiteID());
    }

    EmailPreviewMessage message;
    message.kind = EmailPreviewKind::availability;
    message.openingCount = static_cast<int>(due.size());
    message.distinctSiteCount = static_cast<int>(sites.size());
    message.omittedCount = message.openingCount - static_cast<int>(picked.size());
    std::vector<std::string> shownLabels;
    for (const auto& [id, label] : labels) {
        message.searchIDs.push_back(id);
        // Every ID goes into searchIDs, but only the first 20 labels are written out; 22 searches
        // give 20 labels and "Plus 2 other matching searches."
        if (shownLabels.size() < 20) {
            shownLabels.push_back(label);
        }
    }
    for (const EmailOpeningCandidate& candidate : picked) {
        // Same order as `picked`, so index i below pairs each opening with its address. A campsite
        // picked for two stays puts its address in twice.
        message.bookingURLs.push_back(candidate.key().bookingURL());
    }

    const std::string found = std::to_string(message.openingCount) + " matching stay option" +
                              plural(message.openingCount) + " found";
    std::vector<std::string> entries;
    entries.push_back(found + " across " + std::to_string(message.distinctSiteCount) + " campsite" +
                      plural(message.distinctSiteCount));
    entries.push_back("For: " + joined(shownLabels, "; "));
    if (labels.size() > 20) {
        entries.push_back("Plus " + std::to_string(labels.size() - 20) +
                          " other matching searches.");
    }
    for (std::size_t i = 0; i < picked.size(); ++i) {
        entries.push_back(openingLines(picked[i]) +
                          stampLine(picked[i].observedWallTime(), "Observed") + "\n" +
                          message.bookingURLs[i]);
    }
    if (message.omittedCount >= 1) {
        entries.push_back(std::to_string(message.omittedCount) + " more matching stay option" +
                          plural(message.omittedCount) +
                          " found. Review all openings in TarnbellUSA.");
    }
    entries.push_back("Availability can change before you open this email.");
    entries.push_back(
        "These links open campsite pages. On another device, you may need to sign in and select "
        "the dates shown. They do not transfer this computer's cart or complete a reservation.");

    message.subject = singleLine(found);
    fillBodies(message, entries);
    return message;
}

// The wording follows `kind`, not event.evidence, so the caller must pass the kind that fits the
// evidence. Any kind other than verifiedCart gets the cautious text.
EmailPreviewMessage renderCartMessage(const EmailCartEvent& event, EmailPreviewKind kind) {
    const EmailOpeningCandidate& opening = event.opening;
    EmailPreviewMessage message;
    message.kind = kind;
    std::string lead;
    if (kind == EmailPreviewKind::verifiedCart) {
        message.subject = singleLine(opening.campground() + " site " + opening.site() +
                                     " added to cart — checkout needed");
        lead =
            "TarnbellUSA verified this stay in your cart when this alert was prepared. Your "
            "reservation is not complete. Open the cart in TarnbellUSA, check its current timer, "
            "and finish checkout on Recreation.gov.";
    } else {
        message.subject = "Check your Recreation.gov cart";
        lead =
            "TarnbellUSA could not verify the current cart status for this stay. Open the cart in "
            "TarnbellUSA and check Recreation.gov before trying again. This alert does not "
            "establish whether you have a hold or a completed reservation.";
    }
    const std::string address = opening.key().bookingURL();
    // Set before fillBodies, so that the address line in the entries below is recognized and
    // becomes a link.
    message.bookingURLs = {address};
    message.openingCount = 1;
    message.distinctSiteCount = 1;
    for (const EmailSearchMatch& match : opening.matches()) {
        message.searchIDs.push_back(match.id());
    }
    std::sort(message.searchIDs.begin(), message.searchIDs.end());
    message.omittedCount = 0;

    const std::vector<std::string> entries = {
        openingLines(opening) + stampLine(event.observedWallTime, "Cart checked"),
        lead,
        "Campsite page:\n" + address,
        "On another device, sign in to the same Recreation.gov account and check your cart "
        "first. This campsite link does not transfer this computer's cart; you may need to "
        "select the dates shown.",
    };
    fillBodies(message, entries);
    return message;
}

// Drives one planner along a made-up clock from 0 to 12 seconds, with a single context and times
// that never go back, since the planner gives nothing for another context and drops its state when
// time runs backwards.
std::vector<EmailPreviewExample> EmailPreviewExamples::all() {
    const EmailPlanningContext context("preview", "preview", "preview");
    EmailPreviewPlanner planner(EmailPreviewPolicy(2, 2, 300, 5));
    planner.begin(context, 0);

    std::vector<EmailOpeningCandidate> drop;
    for (int i = 0; i < 30; ++i) {
        drop.push_back(previewOpening(i, "weekend", 2, 0));
    }
    // Queued at 0 with a grouping time of 2, the 30 openings become due at 2, so the flush at 2
    // returns them as one message: 5 listed and 25 omitted.
    planner.observe(drop, context, 0);
    const std::optional<EmailPreviewMessage> first = planner.flush(context, 2);

    // Search long-weekend has no entry in the rate history yet, and only one of two permitted
    // messages is used, so this opening is let through when it falls due at 12.
    planner.observe({previewOpening(31, "long-weekend", 3, 10)}, context, 10);
    const std::optional<EmailPreviewMessage> second = planner.flush(context, 12);

    const EmailOpeningCandidate held = previewOpening(0, "weekend", 2, 12);
    const double cartCheckedAt = previewWallTimeBase() + 12;
    // The event is valid from 12 up to 42 and the hold lapses at 900, so at 12 both tests of
    // cartNotice pass. The availability limit is used up by now, but cart messages do not read it.
    const std::optional<EmailPreviewMessage> third = planner.cartNotice(
        EmailCartEvent{"held", held, EmailCartEvent::verifiedHold(900), 12, 42, cartCheckedAt},
        context, 12);
    // A second attempt ID is needed: under "held" this event, also seen at 12, would not be newer
    // than the last one and would give none.
    const std::optional<EmailPreviewMessage> fourth = planner.cartNotice(
        EmailCartEvent{"uncertain", held, EmailCartEvent::needsReview(), 12, 42, cartCheckedAt},
        context, 12);

    // The script above yields all four messages by construction.
    return {
        {"grouped-drop", "30 openings at once",
         "One email groups 30 distinct openings after two seconds, with five links and a count "
         "of the remaining choices.",
         first.value_or(EmailPreviewMessage{})},
        {"rolling-update", "A useful follow-up",
         "A longer stay for another search earns the second availability email. More sites "
         "alone do not; availability is capped at two emails per five minutes.",
         second.value_or(EmailPreviewMessage{})},
        {"verified-cart", "Added to cart",
         "A verified hold bypasses the availability limit. Checkout still belongs to the "
         "customer; repeated observations of this attempt do not repeat the alert.",
         third.value_or(EmailPreviewMessage{})},
        {"cart-needs-review", "Cart needs review",
         "Uncertain cart evidence gets its own wording. It never claims a reservation was "
         "completed or missed.",
         fourth.value_or(EmailPreviewMessage{})},
    };
}

}  // namespace tarnbell
