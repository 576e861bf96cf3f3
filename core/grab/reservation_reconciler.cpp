/*
 * Decides, one reading at a time, whether a booking attempt has become a confirmed reservation. An
 * accepted begin() has to come first, since observe() only returns the snapshot it holds until
 * there is an attempt. A reading then passes a row of gates: the clock, acceptance, narrowing to
 * the relevant records, contradictions among them, a standing match and a moment already read.
 * What gets through goes to reconcileStay, which picks the rule for one candidate or for none.
 * These steps share snapshot_, which holds either a match or a reason for doubt, while the last
 * recorded time and records link one call to the next.
 */
#include "core/grab/reservation_reconciler.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/base/utf8.h"
#include "core/model/date_ranges.h"
#include "core/openings/email_text.h"
#include "core/service/header_text.h"

namespace tarnbell {

namespace {

constexpr std::size_t TOKEN_MAX_BYTES = 256;

// An attempt without an account equals no reading, so it can never be confirmed. Equality covers
// the session epoch too, so the same account id under another epoch is refused.
bool sameAccount(const std::optional<ReservationAccountContext>& attemptAccount,
                 const ReservationAccountContext& reading) {
    return attemptAccount.has_value() && *attemptAccount == reading;
}

double clampedAge(double seconds, double lowest, double highest, double fallback) {
    // This must precede the clamp: std::clamp would hand NaN back, and every later age comparison
    // against NaN would be false, refusing all readings. Infinity also takes the fallback and not
    // the upper bound: with bounds 1 and 300 and fallback 120, 1000 gives 300 but infinity gives
    // 120.
    if (!std::isfinite(seconds)) {
        return fallback;
    }
    return std::clamp(seconds, lowest, highest);
}

// Records of the attempt's stay, and any record carrying the last confirmed reservation's id
// whatever its stay now reads, so that a reservation moved or cancelled is noticed.
std::vector<ReservationRecord> relevantRecords(
    const std::vector<ReservationRecord>& records, const ReservationStay& stay,
    const std::optional<ReservationMatch>& lastConfirmed) {
    // The ids are collected first so that the second pass can take every record bearing them. If
    // R1 is listed once for this stay and once for another, both come back, and
    // reservationRecordsByID can see the contradiction; filtering by stay alone would hide it. The
    // views point into `records`, which outlives them.
    std::vector<std::string_view> relevantIDs;
    for (const ReservationRecord& record : records) {
        if (record.stay() == stay || (lastConfirmed && record.id() == lastConfirmed->record.id())) {
            relevantIDs.push_back(record.id());
        }
    }
    std::vector<ReservationRecord> relevant;
    for (const ReservationRecord& record : records) {
        if (std::find(relevantIDs.begin(), relevantIDs.end(), record.id()) != relevantIDs.end()) {
            relevant.push_back(record);
        }
    }
    return relevant;
}

}  // namespace

bool isReservationToken(std::string_view text) {
    if (text.empty() || text.size() > TOKEN_MAX_BYTES) {
        return false;
    }
    // The loop moves by whole scalars, and validity is tested before the length is used to
    // advance. The 256 limit above counts bytes, so a text of 128 two-byte characters just fits.
    for (std::size_t at = 0; at < text.size();) {
        const Utf8Scalar scalar = decodeUtf8(text, at);
        // White_Space takes in every line break.
        if (!scalar.valid || isWhiteSpaceScalar(scalar.value) ||
            isControlOrFormatScalar(scalar.value)) {
            return false;
        }
        at += scalar.length;
    }
    return true;
}

std::optional<ReservationStay> ReservationStay::make(std::string_view campgroundID,
                                                     std::string_view campsiteID,
                                                     std::string_view checkInISO,
                                                     std::string_view checkOutISO) {
    // Putting the ids in canonical form here lets stays be compared as plain strings later:
    // "00123" and "123" name the same campground and must give equal stays.
    std::optional<std::string> campground = canonicalNumericID(campgroundID);
    std::optional<std::string> campsite = canonicalNumericID(campsiteID);
    if (!campground || !campsite) {
        return std::nullopt;
    }
    if (!exactStayDates(checkInISO, checkOutISO)) {
        return std::nullopt;
    }
    ReservationStay stay;
    stay.campgroundID_ = std::move(*campground);
    stay.campsiteID_ = std::move(*campsite);
    stay.checkInISO_ = std::string(checkInISO);
    stay.checkOutISO_ = std::string(checkOutISO);
    return stay;
}

std::optional<ReservationAccountContext> ReservationAccountContext::make(
    std::string_view providerAccountID, std::string_view sessionEpoch) {
    if (!isReservationToken(providerAccountID)) {
        return std::nullopt;
    }
    ReservationAccountContext context;
    context.providerAccountID_ = std::string(providerAccountID);
    context.sessionEpoch_ = std::string(sessionEpoch);
    return context;
}

std::optional<ReservationAttemptContext> ReservationAttemptContext::make(
    std::string attemptID, ReservationStay stay, std::optional<ReservationAccountContext> account,
    double startedAt) {
    // Zero and negative zero both pass.
    if (!std::isfinite(startedAt) || startedAt < 0) {
        return std::nullopt;
    }
    return ReservationAttemptContext(std::move(attemptID), std::move(stay), std::move(account),
                                     startedAt);
}

bool ReservationAdapterValidation::permitsRecognition() const {
    return reviewed.has_value() && isReservationToken(reviewed->adapterVersion) &&
           isReservationToken(reviewed->evidenceReference);
}

std::string_view rawValue(ReservationRecordStatus status) {
    switch (status) {
        case ReservationRecordStatus::confirmed:
            return "confirmed";
        case ReservationRecordStatus::pending:
            return "pending";
        case ReservationRecordStatus::cancelled:
            return "cancelled";
        case ReservationRecordStatus::unknown:
            return "unknown";
    }
    // Reached only if the value is none of the enumerators, for instance after a cast from an
    // integer.
    return "unknown";
}

std::optional<ReservationRecordStatus> reservationRecordStatusFromRaw(std::string_view raw) {
    // Searching through rawValue keeps the two directions in step. A new status has to be added to
    // this list as well, or its text will not be read back. The match is exact, so "Confirmed"
    // gives none.
    for (ReservationRecordStatus status :
         {ReservationRecordStatus::confirmed, ReservationRecordStatus::pending,
          ReservationRecordStatus::cancelled, ReservationRecordStatus::unknown}) {
        if (rawValue(status) == raw) {
            return status;
        }
    }
    return std::nullopt;
}

std::optional<ReservationRecord> ReservationRecord::make(std::string_view id, ReservationStay stay,
                                                         ReservationRecordStatus status) {
    if (!isReservationToken(id)) {
        return std::nullopt;
    }
    return ReservationRecord(std::string(id), std::move(stay), status);
}

std::string_view rawValue(ReservationObservationSource source) {
    switch (source) {
        case ReservationObservationSource::manualReceipt:
            return "manualReceipt";
        case ReservationObservationSource::accountReservations:
            return "accountReservations";
    }
    return "accountReservations";
}

std::optional<ReservationObservationSource> reservationObservationSourceFromRaw(
    std::string_view raw) {
    if (raw == "manualReceipt") {
        return ReservationObservationSource::manualReceipt;
    }
    if (raw == "accountReservations") {
        return ReservationObservationSource::accountReservations;
    }
    return std::nullopt;
}

std::optional<ReservationRecordsByID> reservationRecordsByID(
    const std::vector<ReservationRecord>& records) {
    ReservationRecordsByID byID;
    for (const ReservationRecord& record : records) {
        // try_emplace leaves an existing entry alone, so `at` then points to the first record with
        // this id and can be compared with the new one. R1 confirmed twice for the same stay
        // leaves one entry; R1 confirmed and R1 cancelled give none for the whole list.
        auto [at, inserted] = byID.try_emplace(record.id(), record);
        if (!inserted && !(at->second == record)) {
            return std::nullopt;
        }
    }
    return byID;
}

ReservationReconciler::ReservationReconciler(double maximumObservationAge,
                                             double maximumBaselineAge)
    : maximumObservationAge_(clampedAge(maximumObservationAge, 1, 300, 120)),
      maximumBaselineAge_(clampedAge(maximumBaselineAge, 1, 600, 300)) {}

// Age and expiry are measured against the start of the attempt, not the current time. With a limit
// of 300 s and a start at 1000, a baseline observed at 700 passes and one at 699 does not. It must
// be complete because a record's absence from it is later taken to mean that the reservation was
// not there before.
bool ReservationReconciler::acceptsBaseline(const ReservationAttemptContext& attempt,
                                            const ReservationAccountBaseline& baseline) const {
    const double startedAt = attempt.startedAt();
    return sameAccount(attempt.account(), baseline.account) &&
           baseline.adapterValidation.permitsRecognition() &&
           baseline.completeness == ReservationObservationCompleteness::complete &&
           std::isfinite(baseline.observedAt) && baseline.observedAt >= 0 &&
           baseline.observedAt <= startedAt && std::isfinite(baseline.expiresAt) &&
           baseline.expiresAt > startedAt &&
           startedAt - baseline.observedAt <= maximumBaselineAge_ &&
           static_cast<int64_t>(baseline.records.size()) <= recordLimit_;
}

bool ReservationReconciler::begin(const ReservationAttemptContext& attempt,
                                  const std::optional<ReservationAccountBaseline>& baseline,
                                  double now) {
    // Both checks come before any member is touched, so a refused call leaves the earlier attempt
    // and its history intact.
    if (!std::isfinite(now) || attempt.startedAt() > now) {
        return false;
    }
    attempt_ = attempt;
    lastNow_ = now;
    lastObservationAt_.reset();
    lastObservationRecords_.reset();
    baselineRecords_.reset();
    // Without an account every reading fails sameAccount, so accountUnverified stands until
    // another begin() or a reset().
    snapshot_ =
        ReservationOutcomeSnapshot{attempt.attemptID(), std::nullopt, std::nullopt,
                                   attempt.account() ? ReservationUncertainty::noObservation
                                                     : ReservationUncertainty::accountUnverified};
    // A refused baseline does not make begin() fail. It only means that later matches carry an
    // unknown relation to the attempt.
    if (baseline && acceptsBaseline(attempt, *baseline)) {
        // A baseline whose records contradict each other is not used at all.
        baselineRecords_ = reservationRecordsByID(baseline->records);
    }
    return true;
}

// Dereferences attempt_, so the caller must have checked that there is one. A reading may be as
// old as the attempt itself or share the last recorded moment, but one expiring exactly at `now`
// is refused. With a limit of 120 s and `now` at 1000, a reading observed at 880 passes and one at
// 879 does not. Completeness is not asked for here, unlike for a baseline.
bool ReservationReconciler::acceptsObservation(const ReservationObservation& observation,
                                               double now) const {
    const double observedAt = observation.observedAt;
    return observation.attemptID == attempt_->attemptID() &&
           sameAccount(attempt_->account(), observation.account) &&
           observation.adapterValidation.permitsRecognition() &&
           observedAt >= attempt_->startedAt() &&
           (!lastObservationAt_ || observedAt >= *lastObservationAt_) &&
           std::isfinite(observedAt) && observedAt >= 0 && observedAt <= now &&
           std::isfinite(observation.expiresAt) && observation.expiresAt > now &&
           now - observedAt <= maximumObservationAge_ &&
           static_cast<int64_t>(observation.records.size()) <= recordLimit_;
}

// Leaves lastConfirmedReservation alone on purpose: relevantRecords and reconcileCandidate use it
// to recognise a reservation whose match has been withdrawn. Since this clears the match in place,
// references to snapshot_.matchingReservation held by callers are empty afterwards.
const ReservationOutcomeSnapshot& ReservationReconciler::settle(
    ReservationUncertainty uncertainty) {
    snapshot_.attemptID = attempt_->attemptID();
    snapshot_.matchingReservation.reset();
    snapshot_.uncertainty = uncertainty;
    return snapshot_;
}

ReservationOutcomeSnapshot ReservationReconciler::observe(const ReservationObservation& observation,
                                                          double now) {
    // Time may stand still between calls but not run backwards; a call with an earlier `now`
    // changes nothing.
    if (!attempt_ || !std::isfinite(now) || (lastNow_ && *lastNow_ > now)) {
        return snapshot_;
    }
    // The clock advances even if the reading is then refused, so a later call may not go back
    // before this one.
    lastNow_ = now;
    if (!acceptsObservation(observation, now)) {
        return snapshot_;
    }

    const std::vector<ReservationRecord> relevant =
        relevantRecords(observation.records, attempt_->stay(), snapshot_.lastConfirmedReservation);
    if (relevant.empty()) {
        // Absence from a reading does not withdraw a match. The reading's time is not recorded
        // here either, so lastObservationAt_ keeps naming the last reading that was weighed.
        if (snapshot_.matchingReservation) {
            return snapshot_;
        }
        return settle(ReservationUncertainty::noMatchingReservation);
    }

    std::optional<ReservationRecordsByID> relevantByID = reservationRecordsByID(relevant);
    if (!relevantByID) {
        lastObservationAt_ = observation.observedAt;
        // With no records kept, another relevant reading of this same moment cannot compare equal
        // below and stays ambiguous. Only a reading with a later time can settle the question.
        lastObservationRecords_.reset();
        return settle(ReservationUncertainty::ambiguousRecords);
    }
    // Has to run before reconcileStay. If R1 is the match and the reading shows only R2 and R3,
    // both pending for the stay, reconcileStay would find two candidates and drop R1 as ambiguous.
    if (matchOutlivesReading(relevant, *relevantByID)) {
        return snapshot_;
    }
    if (lastObservationAt_ && *lastObservationAt_ == observation.observedAt) {
        // The same moment read twice must read the same; anything else is a contradiction.
        if (lastObservationRecords_ == relevantByID) {
            return snapshot_;
        }
        return settle(ReservationUncertainty::ambiguousRecords);
    }

    // Stored before the verdict, whatever it will be, so that the next call can detect a repeated
    // or older moment.
    lastObservationAt_ = observation.observedAt;
    lastObservationRecords_ = relevantByID;
    return reconcileStay(observation, *relevantByID);
}

bool ReservationReconciler::matchOutlivesReading(const std::vector<ReservationRecord>& relevant,
                                                 const ReservationRecordsByID& relevantByID) const {
    const std::optional<ReservationMatch>& matching = snapshot_.matchingReservation;
    return matching && !relevantByID.contains(matching->record.id()) &&
           std::none_of(relevant.begin(), relevant.end(), [](const ReservationRecord& record) {
               return record.status() == ReservationRecordStatus::confirmed;
           });
}

const ReservationOutcomeSnapshot& ReservationReconciler::reconcileStay(
    const ReservationObservation& observation, const ReservationRecordsByID& relevantByID) {
    const ReservationStay& stay = attempt_->stay();
    // The pointers refer to entries of relevantByID, which is not changed while they are in use.
    std::vector<const ReservationRecord*> candidates;
    for (const auto& [id, record] : relevantByID) {
        if (record.stay() == stay) {
            candidates.push_back(&record);
        }
    }
    // Identical duplicates have already collapsed, so two candidates are two different ids. Their
    // status does not help: R1 confirmed beside R2 cancelled for the same stay is still ambiguous.
    if (candidates.size() >= 2) {
        return settle(ReservationUncertainty::ambiguousRecords);
    }
    if (candidates.size() == 1) {
        return reconcileCandidate(observation, *candidates.front());
    }
    return reconcileMovedReservation(relevantByID);
}

const ReservationOutcomeSnapshot& ReservationReconciler::reconcileCandidate(
    const ReservationObservation& observation, const ReservationRecord& candidate) {
    const std::optional<ReservationMatch>& matching = snapshot_.matchingReservation;
    const std::optional<ReservationMatch>& lastConfirmed = snapshot_.lastConfirmedReservation;
    if (candidate.status() == ReservationRecordStatus::confirmed) {
        ReservationMatch match{candidate, observation.source, observation.observedAt,
                               relationToAttempt(candidate)};
        // The match and the last confirmed reservation are set together here and nowhere else, so
        // a standing match always equals lastConfirmedReservation. relevantRecords depends on
        // this: by looking for the last confirmed id it also finds the match's.
        snapshot_ = ReservationOutcomeSnapshot{attempt_->attemptID(), match, match, std::nullopt};
        return snapshot_;
    }
    if (matching && matching->record.id() != candidate.id()) {
        return snapshot_;
    }
    // Compares with the last confirmed reservation and not the match, which settle() clears. If R1
    // was confirmed and now reads cancelled, this answer therefore holds for later readings too,
    // whereas an R2 that was only ever pending gives recordNotConfirmed.
    if (lastConfirmed && lastConfirmed->record.id() == candidate.id()) {
        return settle(ReservationUncertainty::reservationNoLongerConfirmed);
    }
    return settle(ReservationUncertainty::recordNotConfirmed);
}

ReservationRelationToAttempt ReservationReconciler::relationToAttempt(
    const ReservationRecord& record) const {
    // No baseline is different from an empty one: without one nothing can be said, while an
    // accepted empty baseline shows that the record was not there before.
    if (!baselineRecords_) {
        return ReservationRelationToAttempt::unknown;
    }
    // Only the id is looked up, so a reservation that was listed for other dates before the
    // attempt still counts as present.
    return baselineRecords_->contains(record.id())
               ? ReservationRelationToAttempt::presentBeforeAttempt
               : ReservationRelationToAttempt::notPresentInPreAttemptBaseline;
}

const ReservationOutcomeSnapshot& ReservationReconciler::reconcileMovedReservation(
    const ReservationRecordsByID& relevantByID) {
    const std::optional<ReservationMatch>& matching = snapshot_.matchingReservation;
    if (matching) {
        auto sameID = relevantByID.find(matching->record.id());
        // With no record of the stay left, the match's id can only appear under another stay, for
        // example moved to other dates. The records then differ and the match is withdrawn, even
        // if the moved reservation is itself confirmed.
        if (sameID != relevantByID.end() && !(sameID->second == matching->record)) {
            return settle(ReservationUncertainty::reservationNoLongerConfirmed);
        }
        return snapshot_;
    }
    return settle(ReservationUncertainty::noMatchingReservation);
}

void ReservationReconciler::reset() {
    attempt_.reset();
    baselineRecords_.reset();
    lastNow_.reset();
    lastObservationAt_.reset();
    lastObservationRecords_.reset();
    // A default snapshot has no attempt id and reads noObservation, which observe() keeps
    // returning until the next successful begin().
    snapshot_ = ReservationOutcomeSnapshot{};
}

}  // namespace tarnbell
