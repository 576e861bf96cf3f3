/*
 * Decides which observed openings and cart events become a message, for one planning context at a
 * time. begin() sets the context; the other calls do nothing for a different one. observe() queues
 * openings in pending_, one per stay, and flush() turns the whole queue into at most one message
 * once dueAt_ is reached, subject to a limit per recipient and to offering something better than
 * before. cartNotice() goes past that queue and limit. Queue, handled openings, cancellations and
 * cart history end with the context, while emissions_ and lastNow_ outlive it.
 */
#include "core/openings/email_preview_planner.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "core/openings/email_text.h"

namespace tarnbell {

EmailPreviewPlanner::EmailPreviewPlanner(EmailPreviewPolicy policy) : policy_(policy) {}

// The calls that take a time, begin() apart, ask this before advanceClock, so a call for an old
// context neither moves the clock nor drops the running one.
bool EmailPreviewPlanner::isCurrent(const EmailPlanningContext& context) const {
    return context_ && *context_ == context;
}

// Accepts a finite time that does not go back, and forgets e-mails that have left the rate
// window. Any other time means the caller's clock cannot be trusted: the episode is dropped.
bool EmailPreviewPlanner::advanceClock(double now) {
    if (std::isfinite(now) && (!lastNow_ || *lastNow_ <= now)) {
        lastNow_ = now;
        for (auto it = emissions_.begin(); it != emissions_.end();) {
            std::erase_if(it->second, [&](const Emission& emission) {
                // With a window of 300, an e-mail from 2 still counts at 301 and is forgotten at
                // 302.
                return !(policy_.rateWindowSeconds() > now - emission.at);
            });
            // Recipients without e-mails in the window are removed, so begin() counts just those
            // that still have history.
            it = it->second.empty() ? emissions_.erase(it) : std::next(it);
        }
        return true;
    }
    // emissions_ and lastNow_ stay, so a new begin() still needs a time not before the last
    // accepted one and meets the same limit.
    clearEpisodeState();
    context_.reset();
    return false;
}

void EmailPreviewPlanner::clearEpisodeState() {
    pending_.clear();
    dueAt_.reset();
    considered_.clear();
    cancelledSearches_.clear();
    closedEpisodes_.clear();
    cartEvents_.clear();
}

bool EmailPreviewPlanner::begin(const EmailPlanningContext& context, double now) {
    for (const std::string* id :
         {&context.accountID(), &context.recipientID(), &context.watchID()}) {
        if (!hasCharacterCountIn(*id, MAX_CONTEXT_ID_CHARACTERS)) {
            return false;
        }
    }
    // A refused time also ends the context that was running, while the ID check above leaves it
    // untouched.
    if (!advanceClock(now)) {
        return false;
    }
    if (!emissions_.empty() && !emissions_.contains(context.recipientID()) &&
        emissions_.size() >= MAX_RECIPIENTS) {
        return false;
    }
    if (isCurrent(context)) {
        return true;
    }
    clearEpisodeState();
    context_ = context;
    return true;
}

std::optional<EmailPreviewMessage> EmailPreviewPlanner::observe(
    const std::vector<EmailOpeningCandidate>& candidates, const EmailPlanningContext& context,
    double now) {
    if (!isCurrent(context) || !advanceClock(now)) {
        return std::nullopt;
    }
    // The due group goes out before new candidates are added, so these wait for a later call even
    // when the grouping time is 0.
    std::optional<EmailPreviewMessage> flushed = flush(context, now);

    const std::size_t count = std::min(candidates.size(), CAPACITY);
    for (std::size_t i = 0; i < count; ++i) {
        const EmailOpeningCandidate& candidate = candidates[i];
        if (!candidate.isValid(now) || closedEpisodes_.contains(candidate.key())) {
            continue;
        }
        std::vector<EmailSearchMatch> live;
        for (const EmailSearchMatch& match : candidate.matches()) {
            if (!cancelledSearches_.contains(match.id())) {
                live.push_back(match);
            }
        }
        if (live.empty()) {
            continue;
        }
        // Skipped only when every live search was handled for this key. With a handled and b new,
        // the candidate is queued again for both.
        const auto consideredEntry = considered_.find(candidate.key());
        if (consideredEntry != considered_.end() &&
            std::all_of(live.begin(), live.end(), [&](const EmailSearchMatch& match) {
                return consideredEntry->second.contains(match.id());
            })) {
            continue;
        }
        // Pending keys are counted as well because flush() gives each of them an entry in
        // considered_.
        if (consideredEntry == considered_.end() &&
            considered_.size() + pending_.size() >= CAPACITY) {
            continue;
        }

        const std::string slotKey = candidate.pendingKey();
        const auto slot = pending_.find(slotKey);
        if (slot == pending_.end()) {
            pending_.emplace(slotKey, candidate.withMatches(live));
        } else {
            const EmailOpeningCandidate& held = slot->second;
            if (held.observedAt() > candidate.observedAt()) {
                continue;
            }
            if (held.key() == candidate.key()) {
                // Held matches go first so that their labels win for repeated IDs; times and names
                // come from the candidate, which is at least as recent.
                std::vector<EmailSearchMatch> merged = held.matches();
                merged.insert(merged.end(), live.begin(), live.end());
                slot->second = candidate.withMatches(merged);
            } else if (held.observedAt() < candidate.observedAt()) {
                // A newer episode or length of the same stay replaces the older one, whose
                // searches then count as handled for it.
                std::set<std::string>& handled = considered_[held.key()];
                for (const EmailSearchMatch& match : held.matches()) {
                    handled.insert(match.id());
                }
                slot->second = candidate.withMatches(live);
            } else {
                // Two episodes seen at the same moment: the one already queued keeps the slot.
                continue;
            }
        }
        // Only the first candidate of a group starts the wait. With 2 seconds, one queued at 0 and
        // another at 1.5 are both due at 2.
        if (!dueAt_) {
            dueAt_ = now + policy_.groupingSeconds();
        }
    }
    return flushed;
}

std::optional<EmailPreviewMessage> EmailPreviewPlanner::flush(const EmailPlanningContext& context,
                                                              double now) {
    if (!isCurrent(context) || !advanceClock(now)) {
        return std::nullopt;
    }
    if (!dueAt_ || now < *dueAt_) {
        return std::nullopt;
    }
    std::vector<EmailOpeningCandidate> due;
    for (const auto& [slotKey, candidate] : pending_) {
        if (candidate.isValid(now)) {
            due.push_back(candidate);
        }
        // Marks expired candidates as well, and does so before the limit and the improvement test,
        // so a group refused below is not tried again for the same searches.
        std::set<std::string>& handled = considered_[candidate.key()];
        for (const EmailSearchMatch& match : candidate.matches()) {
            handled.insert(match.id());
        }
    }
    pending_.clear();
    dueAt_.reset();
    if (due.empty()) {
        return std::nullopt;
    }

    const auto historyEntry = emissions_.find(context.recipientID());
    const bool hasHistory = historyEntry != emissions_.end() && !historyEntry->second.empty();
    if (hasHistory &&
        historyEntry->second.size() >= static_cast<std::size_t>(policy_.availabilityLimit())) {
        return std::nullopt;
    }

    std::map<std::string, int> bestNights;
    for (const EmailOpeningCandidate& candidate : due) {
        for (const EmailSearchMatch& match : candidate.matches()) {
            auto [entry, inserted] = bestNights.emplace(match.id(), candidate.key().nights());
            if (!inserted) {
                entry->second = std::max(entry->second, candidate.key().nights());
            }
        }
    }
    if (hasHistory) {
        std::map<std::string, int> previousBest;
        for (const Emission& emission : historyEntry->second) {
            for (const auto& [searchID, nights] : emission.bestNights) {
                auto [entry, inserted] = previousBest.emplace(searchID, nights);
                if (!inserted) {
                    entry->second = std::max(entry->second, nights);
                }
            }
        }
        // A search not written about within the window counts as better. One that was offered 2
        // nights needs 3 now; another site for 2 nights is not enough.
        const bool improves = std::any_of(bestNights.begin(), bestNights.end(), [&](const auto& b) {
            const auto previous = previousBest.find(b.first);
            return previous == previousBest.end() ? b.second >= 1 : b.second > previous->second;
        });
        if (!improves) {
            return std::nullopt;
        }
    }

    emissions_[context.recipientID()].push_back(Emission{now, std::move(bestNights)});
    return renderAvailabilityMessage(due, policy_.listedOpenings());
}

std::optional<EmailPreviewMessage> EmailPreviewPlanner::cartNotice(
    const EmailCartEvent& event, const EmailPlanningContext& context, double now) {
    if (!isCurrent(context) || !advanceClock(now)) {
        return std::nullopt;
    }
    if (!hasCharacterCountIn(event.attemptID, EMAIL_MAX_ID_CHARACTERS)) {
        return std::nullopt;
    }
    if (!std::isfinite(event.observedAt) || !std::isfinite(event.expiresAt) ||
        !(event.observedAt <= now && now < event.expiresAt)) {
        return std::nullopt;
    }
    const auto entry = cartEvents_.find(event.attemptID);
    if (entry == cartEvents_.end() && cartEvents_.size() >= CAPACITY) {
        return std::nullopt;
    }
    EmailPreviewKind kind = EmailPreviewKind::cartNeedsReview;
    if (const auto* hold = std::get_if<EmailCartEvent::VerifiedHold>(&event.evidence)) {
        // A hold that has already lapsed is no reason to send anyone to the cart.
        if (!std::isfinite(hold->expiresAt) || !(hold->expiresAt > now)) {
            return std::nullopt;
        }
        kind = EmailPreviewKind::verifiedCart;
    }
    // Minus infinity lets the first finite observation of an attempt pass the strict comparison
    // below.
    CartHistory history = entry == cartEvents_.end()
                              ? CartHistory{-std::numeric_limits<double>::infinity(), {}}
                              : entry->second;
    if (!(event.observedAt > history.observedAt)) {
        return std::nullopt;
    }
    const bool isNewKind = history.kinds.insert(kind).second;
    // The time is saved even when the kind is a repeat, so an older report that arrives late is
    // still refused. Each kind is sent once per attempt: verified at 10, unclear at 20 and
    // verified at 30 give two messages.
    history.observedAt = event.observedAt;
    cartEvents_[event.attemptID] = std::move(history);
    if (!isNewKind) {
        return std::nullopt;
    }
    return renderCartMessage(event, kind);
}

void EmailPreviewPlanner::cancel(const EmailPlanningContext& context) {
    if (!isCurrent(context)) {
        return;
    }
    // emissions_ is kept, so a new begin() for the same recipient does not lift the limit.
    clearEpisodeState();
    context_.reset();
}

void EmailPreviewPlanner::cancelSearch(const std::string& searchID,
                                       const EmailPlanningContext& context, double now) {
    if (!isCurrent(context) || !advanceClock(now)) {
        return;
    }
    // With no room to remember the cancellation, the whole context ends; otherwise the search
    // could be queued again later.
    if (cancelledSearches_.size() >= CAPACITY && !cancelledSearches_.contains(searchID)) {
        cancel(context);
        return;
    }
    cancelledSearches_.insert(searchID);
    for (auto it = pending_.begin(); it != pending_.end();) {
        std::vector<EmailSearchMatch> remaining;
        for (const EmailSearchMatch& match : it->second.matches()) {
            if (match.id() != searchID) {
                remaining.push_back(match);
            }
        }
        if (remaining.empty()) {
            it = pending_.erase(it);
        } else {
            it->second = it->second.withMatches(remaining);
            ++it;
        }
    }
    // dueAt_ is set only while something is pending; left behind, it would cut short the wait of
    // the next group.
    if (pending_.empty()) {
        dueAt_.reset();
    }
}

void EmailPreviewPlanner::close(const EmailOpeningKey& key, const EmailPlanningContext& context,
                                double now) {
    if (!isCurrent(context) || !advanceClock(now)) {
        return;
    }
    if (closedEpisodes_.size() >= CAPACITY && !closedEpisodes_.contains(key)) {
        cancel(context);
        return;
    }
    closedEpisodes_.insert(key);
    const auto slot = pending_.find(key.pendingKey());
    // The slot is shared by all episodes of the stay, so another episode waiting there is left in
    // place.
    if (slot != pending_.end() && slot->second.key() == key) {
        pending_.erase(slot);
    }
    if (pending_.empty()) {
        dueAt_.reset();
    }
}

}  // namespace tarnbell
