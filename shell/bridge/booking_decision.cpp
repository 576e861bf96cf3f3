/*
 * Decides what to do with openings that were just found: ignore them, warm the browser, start an
 * automatic grab or keep them for later. foundOpenings() filters and picks without the book lock,
 * then checks again under it before the attempt is created, because the state may have moved
 * meanwhile. Openings not taken go to the chain pool, and tryNextOpening() drains them back
 * through foundOpenings() after a miss. The remaining methods warm a page in advance and tell the
 * user about nights already covered, with repeated notes held back by throttle().
 */
#include "shell/bridge/booking_decision.h"

#include <algorithm>

#include "core/base/day.h"
#include "core/base/run_context.h"
#include "core/model/accessible_sites.h"
#include "core/model/search_lines.h"
#include "core/openings/opening_cards.h"
#include "shell/browser/shell_constants.h"

namespace tarnbell {

namespace {

// The page-address key of the warm-up: cut at the first "?" or "#", trailing "/" dropped.
std::string strippedPageURL(const std::string& url) {
    // For example, "/camping/1/?a=2" is cut to "/camping/1/" and then to "/camping/1", so
    // addresses differing only in query, fragment or trailing slash count as one page.
    std::string text = url.substr(0, url.find_first_of("?#"));
    while (!text.empty() && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

}  // namespace

BookingDecision::BookingDecision(BookingDecisionHost& host, BookingState& state,
                                 NightsHeld& nightsHeld, ChainPool& chainPool)
    : host_(host), state_(state), nightsHeld_(nightsHeld), chainPool_(chainPool) {}

bool BookingDecision::throttle(Locked<double>& at, double now) {
    // The time moves forward only when a note is let through, so a steady stream of refused calls
    // does not prolong the silence.
    if (now - at.get() <= NOTE_THROTTLE_SECONDS) {
        return false;
    }
    at.set(now);
    return true;
}

void BookingDecision::foundOpenings(const std::vector<Card>& cards) {
    // Taken before anything else so that the check under the lock can tell whether a stop or
    // account change came in while the cards were being judged.
    const BookingState::Authorization authorization = state_.authorize();
    // Openings are acted on only for a browser seen signed in: otherwise not even a warm-up.
    // A reading that was merely unreadable (a header the site draws a moment after each load)
    // is read again below before an armed opening is given up; a confirmed sign-out is not.
    const std::optional<AuthState> session = host_.sessionState();
    if (!session || *session == AuthState::signedOut) {
        return;
    }
    const bool unread = *session != AuthState::signedIn;
    if (!host_.settingsInForce().autoOpen) {
        if (unread) {
            return;
        }
        // With automatic opening off, the most done is warming the first card that has an address,
        // and only for a session read as signed in.
        auto first = std::find_if(cards.begin(), cards.end(),
                                  [](const Card& card) { return !card.url.empty(); });
        if (first != cards.end()) {
            prewarm(first->url);
        }
        return;
    }

    const bool accessibleOK = host_.settingsInForce().accessibleOK;
    std::vector<Card> candidates;
    for (const Card& card : cards) {
        const std::string campsite = AccessibleSites::campsiteID(card.url).value_or("");
        if (!AccessibleSites::shouldSkip(campsite, accessibleOK)) {
            candidates.push_back(card);
        }
    }
    if (cards.empty()) {
        return;
    }
    if (candidates.empty()) {
        host_.note(
            "Nothing to grab automatically \u2014 every open site here is an accessible site. "
            "Book by hand if you qualify.",
            LogKind::activity);
        return;
    }
    if (const size_t dropped = cards.size() - candidates.size(); dropped > 0) {
        host_.note("Passing over " + std::to_string(dropped) + " accessible " +
                       (dropped == 1 ? "site" : "sites") +
                       " \u2014 they need your eligibility declaration, so the auto-grab would "
                       "only stop at the prompt. Book by hand if you qualify.",
                   LogKind::activity);
    }

    // Nights this system holds or the site just refused would only fail again.
    auto blocked = [&](const Card& card) {
        return nightsHeld_.refusing(card.campgroundID, card.checkin, card.checkout) ||
               nightsHeld_.covering(card.checkin, card.checkout);
    };
    // If every candidate is blocked, the first is still chosen, so that the covered check below
    // can name it and the reason in its note.
    auto pick = std::find_if_not(candidates.begin(), candidates.end(), blocked);
    const Card chosen = pick != candidates.end() ? *pick : candidates.front();
    if (unread && !signedInOnReading(chosen)) {
        return;
    }

    AttemptToken token;
    std::optional<std::string> coveredWhy;
    bool busy = false;
    {
        const BookingState::Held held = state_.hold();
        // A stop, a quit, a sign-out or an account change since the batch arrived voids it. A
        // signed-in reading just taken stands while nothing announced otherwise.
        const std::optional<AuthState> stillRead = host_.sessionState();
        // sessionReady() may still be false after a successful reading, so that reading counts
        // while the state remains unknown; a change to signed out voids it.
        const bool signedIn =
            host_.sessionReady() || (unread && stillRead && *stillRead == AuthState::unknown);
        if (!state_.isAuthorized(held, authorization) || !signedIn ||
            !host_.settingsInForce().autoOpen) {
            return;
        }
        const double now = Clock::now();
        const BookingDecisionHost::Attempt current = host_.attemptLocked(held);
        // A present attempt gives way only if it is automatic, not the user's, older than the
        // young-attempt limit and its window has not been used lately. With no attempt at all,
        // recent window use does not block a grab.
        busy = current.present && (!current.automatic || current.humanOwned ||
                                   now - current.firedAt <= YOUNG_ATTEMPT_SECONDS ||
                                   state_.windowUsedWithin(Shell::AUTH_HANDS_OFF_SECONDS, now));
        if (!busy) {
            // Asked again under the lock, since a refusal or a new hold may have been recorded
            // after the pick.
            coveredWhy = nightsHeld_.refusing(chosen.campgroundID, chosen.checkin, chosen.checkout);
            if (!coveredWhy) {
                coveredWhy = nightsHeld_.covering(chosen.checkin, chosen.checkout);
            }
            if (!coveredWhy) {
                token = host_.beginAutomaticAttemptLocked(held, chosen);
            }
        }
    }
    const std::string label = cardLabel(chosen);
    if (busy) {
        const double now = Clock::now();
        // The whole candidate list is kept, the chosen card included, since nothing was started
        // for it.
        chainPool_.merge(candidates, now);
        if (throttle(blockedNoteAt_, now)) {
            host_.note("Waiting \u00B7 " + label + " \u00B7 window busy with your current hold.",
                       LogKind::activity);
        }
        return;
    }
    if (coveredWhy) {
        if (throttle(coveredNoteAt_, Clock::now())) {
            host_.note("Skipped " + label + " \u2014 those nights are already covered (" +
                           *coveredWhy + "), and trying again would fail and pause the watch.",
                       LogKind::warning);
        }
        return;
    }
    if (!token) {
        return;
    }

    std::vector<Card> backups;
    // Cards with the same night keys as the chosen one are left out, so the grab is not its own
    // backup.
    std::copy_if(candidates.begin(), candidates.end(), std::back_inserter(backups),
                 [&](const Card& card) { return card.keys != chosen.keys; });
    chainPool_.fill(backups, Clock::now());
    if (!backups.empty()) {
        std::vector<std::string> names;
        for (const Card& card : backups) {
            names.push_back("site " + card.site);
        }
        host_.note("Found " + std::to_string(candidates.size()) +
                       " openings \u2014 grabbing site " + chosen.site + " now, " +
                       shortList(names, 3) + " waiting as backup.",
                   LogKind::activity);
    }

    GrabRequest request;
    request.url = chosen.url;
    request.checkin = chosen.checkin;
    request.checkout = chosen.checkout;
    request.reveal = true;
    request.keys = chosen.keys;
    request.label = label;
    request.regrab = false;
    request.site = chosen.site;
    request.campgroundID = chosen.campgroundID;
    request.campground = chosen.campground;
    // Ties the grab to the attempt created under the lock, which may have been replaced by the
    // time the grab runs.
    request.expectedToken = token;
    request.origin = GrabOrigin::automatic;
    host_.startGrab(request);
}

bool BookingDecision::signedInOnReading(const Card& chosen) {
    // Only a clear signed-in reading lets the grab go on. Signed out and unreadable both end it,
    // with different advice, given in a note and in the window.
    const AuthState reading = host_.readSessionNow();
    if (reading == AuthState::signedIn) {
        return true;
    }
    const std::string text =
        "Not grabbed \u00B7 " + cardLabel(chosen) + " \u00B7 " +
        (reading == AuthState::signedOut
             ? "the booking window is not signed in to Recreation.gov. Sign in, then book by hand."
             : "the sign-in could not be read, so the auto-grab did not start. Book by hand.");
    host_.note(text, LogKind::activity);
    host_.tellWindow(text);
    host_.nudgeSession();
    return false;
}

void BookingDecision::tryNextOpening(const std::optional<std::string>& missedSite) {
    // Draining takes the openings out of the pool. They face all the checks again, and if a grab
    // starts, foundOpenings() puts the ones it did not pick back as backups.
    std::vector<Card> fresh = chainPool_.drain(Clock::now());
    if (fresh.empty()) {
        return;
    }
    host_.note((missedSite ? "Site " + *missedSite : std::string("That one")) +
                   " didn't work out \u2014 trying site " + fresh.front().site + " next.",
               LogKind::activity);
    foundOpenings(fresh);
}

void BookingDecision::prewarm(const std::string& url) {
    const double now = Clock::now();
    bool attemptCurrent = false;
    {
        const BookingState::Held held = state_.hold();
        attemptCurrent = host_.attemptLocked(held).present;
    }
    const std::optional<std::string> previousURL = prewarmURLBox_.get();
    const double previousAt = prewarmAtBox_.get();
    if (url.empty() || attemptCurrent ||
        state_.windowUsedWithin(Shell::PREWARM_MIN_IDLE_SECONDS, now)) {
        return;
    }
    if (previousURL && !previousURL->empty() &&
        strippedPageURL(*previousURL) == strippedPageURL(url) &&
        now - previousAt < Shell::PREWARM_REFRESH_SECONDS) {
        return;
    }
    // Recorded only when a load goes ahead, so calls turned away above do not delay the next
    // refresh. A previous time of 0 means nothing was warmed yet, which also earns the message.
    prewarmURLBox_.set(url);
    prewarmAtBox_.set(now);
    if (previousAt == 0 || now - previousAt > Shell::PREWARM_COLD_SECONDS) {
        host_.tellWatch(
            "Browser warmed \u2014 the next grab starts on a hot connection, whichever site opens.",
            LogKind::ready);
    }
    host_.loadHidden(url);
}

void BookingDecision::watchSpans(const std::map<std::string, std::vector<Span>>& spans) {
    std::vector<Span> all;
    for (const auto& [campground, list] : spans) {
        all.insert(all.end(), list.begin(), list.end());
    }
    const std::vector<std::pair<Day, std::string>> covered =
        nightsHeld_.coveredWithinWatchedSpans(all);
    // An empty result is tested first, so it does not use up the reminder's throttle.
    if (covered.empty() || !throttle(coveredReminderAt_, Clock::now())) {
        return;
    }
    std::vector<std::string> nights;
    for (const auto& [night, why] : covered) {
        nights.push_back(shortDate(night));
    }
    // One count picks all the wording: one night gives "night", "is" and "it"; two give "nights",
    // "are" and "them". The reason shown is the first night's, even if others differ.
    const bool one = covered.size() == 1;
    host_.note("Heads up: " + shortList(nights, 3) + " " + (one ? "night" : "nights") +
                   " in your search " + (one ? "is" : "are") + " already covered (" +
                   covered.front().second + "), so we won't chase new sites for " +
                   (one ? "it" : "them") + " \u2014 everything else keeps racing.",
               LogKind::warning);
}

std::set<std::string> BookingDecision::consumeOwnCartClosure(const Card& card) {
    return ownCartClosureKeys(nightsHeld_, card);
}

}  // namespace tarnbell
