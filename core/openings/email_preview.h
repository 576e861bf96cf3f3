#pragma once

// What one recipient's e-mails about openings and cart holds would say: the values the e-mail
// preview planner works on (email_preview_planner.h), the renderers of its messages and the
// examples of the e-mail preview panel. Nothing here sends anything.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarnbell {

// Whose e-mails are planned: an account, a recipient and a watch. The account and recipient
// are stored trimmed, the recipient also lowercased, so that spelling differences of one
// address make one context.
class EmailPlanningContext {
  public:
    EmailPlanningContext(std::string_view accountID, std::string_view recipientID,
                         std::string watchID);

    const std::string& accountID() const { return accountID_; }
    const std::string& recipientID() const { return recipientID_; }
    const std::string& watchID() const { return watchID_; }

    friend bool operator==(const EmailPlanningContext&, const EmailPlanningContext&) = default;

  private:
    std::string accountID_;
    std::string recipientID_;
    std::string watchID_;
};

// One saved search that an opening matches; the label is flattened to one line.
class EmailSearchMatch {
  public:
    EmailSearchMatch(std::string id, std::string_view label);

    const std::string& id() const { return id_; }
    const std::string& label() const { return label_; }

    friend bool operator==(const EmailSearchMatch&, const EmailSearchMatch&) = default;

  private:
    std::string id_;
    std::string label_;
};

// One stay at one campsite within one availability episode. Made only from canonical numeric
// IDs and real dates, so its booking address is always a plain campsite page.
class EmailOpeningKey {
  public:
    // None unless both IDs are numeric IDs (stored canonical), the dates are real days written
    // "yyyy-MM-dd" with check-out after check-in, and the episode ID has 1 to 256 characters.
    static std::optional<EmailOpeningKey> make(std::string_view campgroundID,
                                               std::string_view campsiteID,
                                               std::string_view checkInISO,
                                               std::string_view checkOutISO,
                                               std::string_view episodeID);

    const std::string& campgroundID() const { return campgroundID_; }
    const std::string& campsiteID() const { return campsiteID_; }
    const std::string& checkInISO() const { return checkInISO_; }
    const std::string& checkOutISO() const { return checkOutISO_; }
    const std::string& episodeID() const { return episodeID_; }
    int nights() const { return nights_; }

    // The service origin, "/camping/campsites/" and the campsite ID.
    std::string bookingURL() const;
    // Campground, campsite, check-in and check-out joined with "|": one slot per stay, whatever
    // its episode.
    std::string pendingKey() const;

    friend bool operator==(const EmailOpeningKey&, const EmailOpeningKey&) = default;
    friend auto operator<=>(const EmailOpeningKey&, const EmailOpeningKey&) = default;

  private:
    EmailOpeningKey() = default;

    std::string campgroundID_;
    std::string campsiteID_;
    std::string checkInISO_;
    std::string checkOutISO_;
    std::string episodeID_;
    int nights_ = 0;
};

// Most matches one candidate keeps, and the longest search or attempt ID taken.
inline constexpr std::size_t EMAIL_MAX_MATCHES = 100;
inline constexpr std::size_t EMAIL_MAX_ID_CHARACTERS = 256;

// One observed opening. Names are flattened to one line; of the matches it keeps, in input
// order, the first 100 with a distinct, non-empty ID of at most 256 characters, then sorts them
// by ID.
class EmailOpeningCandidate {
  public:
    EmailOpeningCandidate(EmailOpeningKey key, std::string_view campground, std::string_view site,
                          const std::vector<EmailSearchMatch>& matches, double observedAt,
                          double expiresAt, std::optional<double> observedWallTime);

    const EmailOpeningKey& key() const { return key_; }
    const std::string& campground() const { return campground_; }
    const std::string& site() const { return site_; }
    const std::vector<EmailSearchMatch>& matches() const { return matches_; }
    double observedAt() const { return observedAt_; }
    double expiresAt() const { return expiresAt_; }
    // Seconds since 1970 of the observation, shown in the e-mail; none when unknown.
    const std::optional<double>& observedWallTime() const { return observedWallTime_; }

    // The same candidate with other matches, kept by the same rules.
    EmailOpeningCandidate withMatches(const std::vector<EmailSearchMatch>& matches) const;
    // Both times finite, observedAt < expiresAt, observedAt <= now < expiresAt.
    bool isValid(double now) const;
    std::string pendingKey() const { return key_.pendingKey(); }

    friend bool operator==(const EmailOpeningCandidate&, const EmailOpeningCandidate&) = default;

  private:
    EmailOpeningKey key_;
    std::string campground_;
    std::string site_;
    std::vector<EmailSearchMatch> matches_;
    double observedAt_;
    double expiresAt_;
    std::optional<double> observedWallTime_;
};

// What one add-to-cart attempt saw of the cart.
struct EmailCartEvent {
    // The hold was verified; it lapses at `expiresAt` (seconds on the caller's clock).
    struct VerifiedHold {
        double expiresAt = 0;
    };
    // The cart could not be verified.
    struct NeedsReview {};
    using Evidence = std::variant<VerifiedHold, NeedsReview>;

    static Evidence verifiedHold(double expiresAt) { return VerifiedHold{expiresAt}; }
    static Evidence needsReview() { return NeedsReview{}; }

    std::string attemptID;
    EmailOpeningCandidate opening;
    Evidence evidence;
    double observedAt = 0;
    double expiresAt = 0;
    // Seconds since 1970 of the cart check, shown in the e-mail; none when unknown.
    std::optional<double> observedWallTime;
};

enum class EmailPreviewKind { availability, verifiedCart, cartNeedsReview };

// "availability", "verifiedCart", "cartNeedsReview".
std::string_view rawValue(EmailPreviewKind kind);

// One e-mail as it would be sent.
struct EmailPreviewMessage {
    EmailPreviewKind kind = EmailPreviewKind::availability;
    std::string subject;
    std::string plainBody;
    std::string htmlBody;
    // The campsite pages the message links, in the order it lists them.
    std::vector<std::string> bookingURLs;
    int openingCount = 0;
    int distinctSiteCount = 0;
    std::vector<std::string> searchIDs;
    int omittedCount = 0;

    friend bool operator==(const EmailPreviewMessage&, const EmailPreviewMessage&) = default;
};

// The planner's pacing, every value clamped on construction: grouping 0...2 s (2 when not
// finite), 1...10 availability e-mails per rate window, a window of at least 2 s (300 when not
// finite), 1...20 openings listed per e-mail.
class EmailPreviewPolicy {
  public:
    EmailPreviewPolicy(double groupingSeconds, int availabilityLimit, double rateWindowSeconds,
                       int listedOpenings);

    double groupingSeconds() const { return groupingSeconds_; }
    int availabilityLimit() const { return availabilityLimit_; }
    double rateWindowSeconds() const { return rateWindowSeconds_; }
    int listedOpenings() const { return listedOpenings_; }

  private:
    double groupingSeconds_;
    int availabilityLimit_;
    double rateWindowSeconds_;
    int listedOpenings_;
};

// "<campground> · site <site>" and "Check in <date>; check out <date> · N night(s)", as one text
// of two lines.
std::string openingLines(const EmailOpeningCandidate& candidate);

// A newline, the label, a space and the moment as "MMM d, yyyy 'at' HH:mm:ss 'UTC'"; empty when
// the moment is absent or not finite.
std::string stampLine(const std::optional<double>& secondsSince1970, std::string_view label);

// The availability e-mail for a non-empty group of due openings, listing up to `listedOpenings`
// of them (chosen so that as many searches as possible are represented).
EmailPreviewMessage renderAvailabilityMessage(const std::vector<EmailOpeningCandidate>& due,
                                              int listedOpenings);

// The e-mail for one cart event, of kind verifiedCart or cartNeedsReview.
EmailPreviewMessage renderCartMessage(const EmailCartEvent& event, EmailPreviewKind kind);

// One example of the e-mail preview panel.
struct EmailPreviewExample {
    std::string id;
    std::string title;
    std::string explanation;
    EmailPreviewMessage message;
};

struct EmailPreviewExamples {
    // The four examples, made afresh by running one planner over made-up openings and cart
    // events: "grouped-drop", "rolling-update", "verified-cart", "cart-needs-review".
    static std::vector<EmailPreviewExample> all();
};

}  // namespace tarnbell
