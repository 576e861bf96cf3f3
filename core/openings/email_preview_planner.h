#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/openings/email_preview.h"

namespace tarnbell {

// Decides which e-mails one recipient would receive for a stream of availability observations
// and cart events, on the caller's clock (seconds, never decreasing). Openings seen within the
// grouping time make one availability e-mail; at most `availabilityLimit` of those go out per
// rate window, and a follow-up only when it offers a longer stay for some search than the
// e-mails already sent; each cart attempt gets at most one e-mail of each cart kind. A plain
// value: no threads, no clock, no input or output; every collection is bounded.
//
// Call begin() once for a context, then observe/flush/cartNotice/cancelSearch/close with times
// that never go back. A call for another context does nothing; a time that goes back (or is
// not finite) clears the episode state and leaves the planner without a context.
class EmailPreviewPlanner {
  public:
    // Entries any one collection takes; also the most candidates looked at per observe().
    static constexpr std::size_t CAPACITY = 1000;
    // Most recipients with availability e-mails inside the rate window.
    static constexpr std::size_t MAX_RECIPIENTS = 32;
    // Longest account, recipient or watch ID accepted, in characters.
    static constexpr std::size_t MAX_CONTEXT_ID_CHARACTERS = 320;

    explicit EmailPreviewPlanner(EmailPreviewPolicy policy);

    const EmailPreviewPolicy& policy() const { return policy_; }
    const std::optional<EmailPlanningContext>& context() const { return context_; }

    // Works for `context` from now on; false (nothing changed but the clock) when an ID is
    // empty or too long, the time is refused, or too many recipients are in the rate window.
    // Another context than the current one drops the pending group without an e-mail.
    bool begin(const EmailPlanningContext& context, double now);
    // Flushes a due group first (its e-mail is the answer), then takes the candidates in.
    std::optional<EmailPreviewMessage> observe(const std::vector<EmailOpeningCandidate>& candidates,
                                               const EmailPlanningContext& context, double now);
    // The availability e-mail of the pending group once it is due, if it earns one.
    std::optional<EmailPreviewMessage> flush(const EmailPlanningContext& context, double now);
    // The cart e-mail for the event when its attempt has not had one of that kind.
    std::optional<EmailPreviewMessage> cartNotice(const EmailCartEvent& event,
                                                  const EmailPlanningContext& context, double now);
    // Forgets everything of the context's episode and leaves the planner without a context.
    void cancel(const EmailPlanningContext& context);
    // Drops the search from every pending opening and from later observations.
    void cancelSearch(const std::string& searchID, const EmailPlanningContext& context, double now);
    // Ends one episode of one stay: its pending opening goes, later observations are ignored.
    void close(const EmailOpeningKey& key, const EmailPlanningContext& context, double now);

  private:
    struct Emission {
        double at = 0;
        std::map<std::string, int> bestNights;
    };
    struct CartHistory {
        double observedAt = 0;
        std::set<EmailPreviewKind> kinds;
    };

    bool isCurrent(const EmailPlanningContext& context) const;
    bool advanceClock(double now);
    void clearEpisodeState();

    EmailPreviewPolicy policy_;
    std::optional<EmailPlanningContext> context_;
    std::optional<double> lastNow_;
    std::optional<double> dueAt_;
    std::map<std::string, EmailOpeningCandidate> pending_;
    std::map<EmailOpeningKey, std::set<std::string>> considered_;
    std::set<std::string> cancelledSearches_;
    std::set<EmailOpeningKey> closedEpisodes_;
    std::map<std::string, CartHistory> cartEvents_;
    std::map<std::string, std::vector<Emission>> emissions_;
};

}  // namespace tarnbell
