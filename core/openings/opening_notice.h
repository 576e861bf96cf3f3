#pragma once

#include <map>
#include <memory>
#include <string>

#include "core/base/locks.h"
#include "core/base/run_context.h"
#include "core/model/card.h"
#include "core/openings/email_alerting.h"

namespace tarnbell {

// The e-mail about one opening card, ready for a sender. `signature` is the card's notice key
// (its cardSig), under which the notice ledger remembers that it went out.
struct OpeningNotice {
    std::string subject;
    std::string plainBody;
    std::string htmlBody;
    std::string bookingURL;
    std::string signature;

    friend bool operator==(const OpeningNotice&, const OpeningNotice&) = default;
};

struct EmailNotify {
    // The notice for a card. Pure: outside texts are flattened to single lines and escaped in
    // the HTML body, and the booking address is the card's campsite page rebuilt from its
    // numeric ID, or the reservation service's home page when the card's address is anything
    // else.
    static OpeningNotice compose(const Card& card);
};

// Which openings were already notified: a claim on a notice key holds for `horizon` seconds.
// Thread-safe; check and record are one step, so of two threads claiming one key only one may
// send.
class NoticeLedger {
  public:
    explicit NoticeLedger(double horizon);

    NoticeLedger(const NoticeLedger&) = delete;
    NoticeLedger& operator=(const NoticeLedger&) = delete;

    double horizon() const { return horizon_; }

    // Forgets claims more than `horizon` seconds older than `now` (one exactly that old stays);
    // then true, recording the claim at `now`, when the key holds no claim.
    bool claim(const std::string& key, double now);
    // Forgets every claim.
    void reset();

  private:
    const double horizon_;
    Locked<std::map<std::string, double>> sent_;
};

// Seconds for which an opening, once notified, is not notified again.
inline constexpr double OPENING_NOTICE_HORIZON_SECONDS = 1320;

// The process-wide ledger of opening notices, made on first use.
NoticeLedger& openingNotices();

// Decides on this thread whether the card's opening is to be e-mailed (a sender is present and
// enabled, it has a recipient, and the ledger grants the claim), composes the notice and hands
// the send to a background thread bound to the current run context; returns at once. Every
// decision and the send's outcome go to the run context's e-mail log as one line each. A claim
// stands even when the send fails, so a failing opening is not retried within the horizon.
void notifyOpeningAsync(const Card& card, NoticeLedger& ledger);

// The e-mail values of the current run context, each read under the context's lock.
struct EmailAlerts {
    static std::shared_ptr<EmailAlerting> sender();
    static bool isAvailable();
    static RunContext::LineSink fileLog();
    static std::string userAgent();
    // The sender's test message; refused without a sender or without a recipient. Whether
    // notices are switched on does not matter here.
    static EmailOutcome test();
};

}  // namespace tarnbell
