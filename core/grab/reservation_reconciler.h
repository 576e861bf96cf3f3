#pragma once

// Whether a booking attempt became a confirmed reservation on the user's account. Only the
// account's own list of reservations can say so, and the answer is kept conservative: every
// reading that is stale, from another account or attempt, unvalidated, out of order or
// oversized is refused and leaves the outcome as it was, and contradictory readings give
// ambiguousRecords rather than a guess. Pure values: the caller passes every time in, as
// seconds since 1970.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnbell {

// A text the reconciler accepts as an account id, record id or adapter reference: not empty,
// at most 256 bytes of well-formed UTF-8, and no white space, line break or control or format
// character (Unicode categories Cc and Cf) anywhere.
bool isReservationToken(std::string_view text);

// One stay on one campsite. Built only through make(), which checks it.
class ReservationStay {
  public:
    // Both ids must be non-empty runs of ASCII digits whose value fits 64 unsigned bits and is
    // not 0; they are kept in plain decimal ("00123" is kept as "123"). The two dates must be
    // canonical day texts ("yyyy-MM-dd") of real days with the check-out after the check-in;
    // they are kept as given.
    static std::optional<ReservationStay> make(std::string_view campgroundID,
                                               std::string_view campsiteID,
                                               std::string_view checkInISO,
                                               std::string_view checkOutISO);

    const std::string& campgroundID() const { return campgroundID_; }
    const std::string& campsiteID() const { return campsiteID_; }
    const std::string& checkInISO() const { return checkInISO_; }
    const std::string& checkOutISO() const { return checkOutISO_; }

    friend bool operator==(const ReservationStay&, const ReservationStay&) = default;

  private:
    ReservationStay() = default;

    std::string campgroundID_;
    std::string campsiteID_;
    std::string checkInISO_;
    std::string checkOutISO_;
};

// The account as the reservation service names it, within one of the hub's sign-in sessions.
class ReservationAccountContext {
  public:
    // The account id must pass isReservationToken; it is kept as given. The session epoch is
    // a UUID in its text form.
    static std::optional<ReservationAccountContext> make(std::string_view providerAccountID,
                                                         std::string_view sessionEpoch);

    const std::string& providerAccountID() const { return providerAccountID_; }
    const std::string& sessionEpoch() const { return sessionEpoch_; }

    friend bool operator==(const ReservationAccountContext&,
                           const ReservationAccountContext&) = default;

  private:
    ReservationAccountContext() = default;

    std::string providerAccountID_;
    std::string sessionEpoch_;
};

// One booking attempt: its id (a UUID text), its stay, the account it runs under (none when
// the account is not known) and when it started.
class ReservationAttemptContext {
  public:
    // `startedAt` must be finite and not negative.
    static std::optional<ReservationAttemptContext> make(
        std::string attemptID, ReservationStay stay,
        std::optional<ReservationAccountContext> account, double startedAt);

    const std::string& attemptID() const { return attemptID_; }
    const ReservationStay& stay() const { return stay_; }
    const std::optional<ReservationAccountContext>& account() const { return account_; }
    double startedAt() const { return startedAt_; }

    friend bool operator==(const ReservationAttemptContext&,
                           const ReservationAttemptContext&) = default;

  private:
    ReservationAttemptContext(std::string attemptID, ReservationStay stay,
                              std::optional<ReservationAccountContext> account, double startedAt)
        : attemptID_(std::move(attemptID)),
          stay_(std::move(stay)),
          account_(std::move(account)),
          startedAt_(startedAt) {}

    std::string attemptID_;
    ReservationStay stay_;
    std::optional<ReservationAccountContext> account_;
    double startedAt_ = 0;
};

// Whether the code that read the reservations was checked against reviewed evidence of the
// service's pages. Only reviewed readings may be recognised.
struct ReservationAdapterValidation {
    struct ReviewedProviderEvidence {
        std::string adapterVersion;
        std::string evidenceReference;
        friend bool operator==(const ReviewedProviderEvidence&,
                               const ReviewedProviderEvidence&) = default;
    };

    std::optional<ReviewedProviderEvidence> reviewed;  // none: unvalidated

    static ReservationAdapterValidation reviewedProviderEvidence(std::string adapterVersion,
                                                                 std::string evidenceReference) {
        return {ReviewedProviderEvidence{std::move(adapterVersion), std::move(evidenceReference)}};
    }
    static ReservationAdapterValidation unvalidated() { return {}; }

    // True only for reviewed evidence whose two texts both pass isReservationToken.
    bool permitsRecognition() const;

    friend bool operator==(const ReservationAdapterValidation&,
                           const ReservationAdapterValidation&) = default;
};

enum class ReservationRecordStatus { confirmed, pending, cancelled, unknown };
// "confirmed", "pending", "cancelled", "unknown".
std::string_view rawValue(ReservationRecordStatus status);
std::optional<ReservationRecordStatus> reservationRecordStatusFromRaw(std::string_view raw);

// One reservation as the account's list shows it.
class ReservationRecord {
  public:
    // `id` (the reservation's id on the service) must pass isReservationToken.
    static std::optional<ReservationRecord> make(std::string_view id, ReservationStay stay,
                                                 ReservationRecordStatus status);

    const std::string& id() const { return id_; }
    const ReservationStay& stay() const { return stay_; }
    ReservationRecordStatus status() const { return status_; }

    friend bool operator==(const ReservationRecord&, const ReservationRecord&) = default;

  private:
    ReservationRecord(std::string id, ReservationStay stay, ReservationRecordStatus status)
        : id_(std::move(id)), stay_(std::move(stay)), status_(status) {}

    std::string id_;
    ReservationStay stay_;
    ReservationRecordStatus status_;
};

enum class ReservationObservationSource { manualReceipt, accountReservations };
// "manualReceipt", "accountReservations".
std::string_view rawValue(ReservationObservationSource source);
std::optional<ReservationObservationSource> reservationObservationSourceFromRaw(
    std::string_view raw);

enum class ReservationObservationCompleteness { partial, complete };

// One reading of the account's reservations, taken for an attempt.
struct ReservationObservation {
    std::string attemptID;
    ReservationAccountContext account;
    ReservationObservationSource source = ReservationObservationSource::accountReservations;
    ReservationAdapterValidation adapterValidation;
    double observedAt = 0;  // when the reading was taken
    double expiresAt = 0;   // until when it may be used
    std::vector<ReservationRecord> records;
    ReservationObservationCompleteness completeness = ReservationObservationCompleteness::partial;

    friend bool operator==(const ReservationObservation&, const ReservationObservation&) = default;
};

// The reading taken before an attempt began.
struct ReservationAccountBaseline {
    ReservationAccountContext account;
    ReservationAdapterValidation adapterValidation;
    double observedAt = 0;
    double expiresAt = 0;
    std::vector<ReservationRecord> records;
    ReservationObservationCompleteness completeness = ReservationObservationCompleteness::partial;

    friend bool operator==(const ReservationAccountBaseline&,
                           const ReservationAccountBaseline&) = default;
};

enum class ReservationRelationToAttempt {
    presentBeforeAttempt,
    notPresentInPreAttemptBaseline,
    unknown
};

// A confirmed reservation for the attempt's stay, and the reading that showed it.
struct ReservationMatch {
    ReservationRecord record;
    ReservationObservationSource source;
    double observedAt = 0;
    ReservationRelationToAttempt relationToAttempt = ReservationRelationToAttempt::unknown;

    friend bool operator==(const ReservationMatch&, const ReservationMatch&) = default;
};

// Why the reconciler cannot name a confirmed reservation.
enum class ReservationUncertainty {
    noObservation,
    accountUnverified,
    noMatchingReservation,
    recordNotConfirmed,
    ambiguousRecords,
    reservationNoLongerConfirmed,
};

struct ReservationOutcomeSnapshot {
    std::optional<std::string> attemptID;
    // The confirmed reservation that the latest usable reading showed for the stay.
    std::optional<ReservationMatch> matchingReservation;
    // The last one ever confirmed for this attempt; it survives later doubts.
    std::optional<ReservationMatch> lastConfirmedReservation;
    // None exactly when a confirmed match stands.
    std::optional<ReservationUncertainty> uncertainty = ReservationUncertainty::noObservation;

    friend bool operator==(const ReservationOutcomeSnapshot&,
                           const ReservationOutcomeSnapshot&) = default;
};

// Records keyed by their id.
using ReservationRecordsByID = std::map<std::string, ReservationRecord, std::less<>>;

// The records keyed by id: one id may appear more than once only with identical records
// (they collapse into one); two different records under one id make the list unusable (none).
std::optional<ReservationRecordsByID> reservationRecordsByID(
    const std::vector<ReservationRecord>& records);

// Reconciles one booking attempt at a time against readings of the account's reservations.
// Not thread-safe: the owner serialises every call.
class ReservationReconciler {
  public:
    // Readings and baselines with more records than this are refused whole.
    static constexpr int64_t RECORD_LIMIT = 1000;

    // The observation age is clamped to 1...300 s (120 s when not finite), the baseline age to
    // 1...600 s (300 s when not finite).
    ReservationReconciler(double maximumObservationAge, double maximumBaselineAge);

    // Starts reconciling an attempt, replacing any earlier one and its history; the baseline
    // is used only when it is a complete, validated, fresh reading of the attempt's account
    // taken before the attempt. Answers false, changing nothing, when `now` is not finite or
    // the attempt starts after `now`.
    bool begin(const ReservationAttemptContext& attempt,
               const std::optional<ReservationAccountBaseline>& baseline, double now);

    // Acts on one reading and answers the resulting outcome (also kept as snapshot()).
    ReservationOutcomeSnapshot observe(const ReservationObservation& observation, double now);

    // Back to the state of construction; the ages and the limit are kept.
    void reset();

    const ReservationOutcomeSnapshot& snapshot() const { return snapshot_; }
    const std::optional<ReservationAttemptContext>& attempt() const { return attempt_; }
    const std::optional<ReservationRecordsByID>& baselineRecords() const {
        return baselineRecords_;
    }
    std::optional<double> lastNow() const { return lastNow_; }
    std::optional<double> lastObservationAt() const { return lastObservationAt_; }
    const std::optional<ReservationRecordsByID>& lastObservationRecords() const {
        return lastObservationRecords_;
    }
    double maximumObservationAge() const { return maximumObservationAge_; }
    double maximumBaselineAge() const { return maximumBaselineAge_; }
    int64_t recordLimit() const { return recordLimit_; }

  private:
    bool acceptsBaseline(const ReservationAttemptContext& attempt,
                         const ReservationAccountBaseline& baseline) const;
    bool acceptsObservation(const ReservationObservation& observation, double now) const;
    // Sets and answers the snapshot of an open question: no match, the last confirmed
    // reservation kept.
    const ReservationOutcomeSnapshot& settle(ReservationUncertainty uncertainty);

    // The steps of observe() for a usable reading with records of the stay or of the last
    // confirmed id. A standing match outlives a reading that lost its id and confirms nothing.
    bool matchOutlivesReading(const std::vector<ReservationRecord>& relevant,
                              const ReservationRecordsByID& relevantByID) const;
    // The reading's records of the attempt's stay decide: two are ambiguous, one is judged by
    // reconcileCandidate, none by reconcileMovedReservation.
    const ReservationOutcomeSnapshot& reconcileStay(const ReservationObservation& observation,
                                                    const ReservationRecordsByID& relevantByID);
    // A confirmed record becomes the match; an unconfirmed one beside another match changes
    // nothing, else it says the reservation is no longer (or not yet) confirmed.
    const ReservationOutcomeSnapshot& reconcileCandidate(const ReservationObservation& observation,
                                                         const ReservationRecord& candidate);
    // Whether the record was already there before the attempt, as its baseline tells.
    ReservationRelationToAttempt relationToAttempt(const ReservationRecord& record) const;
    // No record of the stay: the match's id read under another stay (or changed) is no longer
    // confirmed.
    const ReservationOutcomeSnapshot& reconcileMovedReservation(
        const ReservationRecordsByID& relevantByID);

    double maximumObservationAge_;
    double maximumBaselineAge_;
    int64_t recordLimit_ = RECORD_LIMIT;

    ReservationOutcomeSnapshot snapshot_;
    std::optional<ReservationAttemptContext> attempt_;
    std::optional<ReservationRecordsByID> baselineRecords_;
    std::optional<double> lastNow_;
    std::optional<double> lastObservationAt_;
    std::optional<ReservationRecordsByID> lastObservationRecords_;
};

}  // namespace tarnbell

template <>
struct std::hash<tarnbell::ReservationStay> {
    std::size_t operator()(const tarnbell::ReservationStay& stay) const noexcept {
        std::hash<std::string> text;
        std::size_t h = text(stay.campgroundID());
        h = h * 31 + text(stay.campsiteID());
        h = h * 31 + text(stay.checkInISO());
        return h * 31 + text(stay.checkOutISO());
    }
};
