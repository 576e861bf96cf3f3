/*
 * Checks how readings of a booking account become an outcome for one reservation attempt. The
 * value types come first, since their make functions refuse bad ids, days and times and the
 * helpers build valid values through them. The main part is a table of cases: a fresh reconciler
 * gets an attempt and perhaps a baseline through begin, then takes readings through observe, and
 * the last snapshot is compared. A reconciler remembers the last now, the last reading and the
 * last confirmed record, so the order of deliveries matters. Later tests cover refused attempts,
 * reset, record lists and raw texts.
 */
#include "core/grab/reservation_reconciler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace tarnbell {
namespace {

// Time origin for the tests, in seconds. Readings and baselines are placed by offsets such as
// START + 30 or START - 10, so ages can be read straight off the cases.
constexpr double START = 1'750'000'000;
constexpr const char* ATTEMPT = "6F9619FF-8B86-4011-B42D-00C04FC964FF";
constexpr const char* EPOCH = "0E984725-C51C-4BF4-9960-E1C80E27ABA0";

// Dereferences the result of make without a check, as account, record and attempt do, so the
// arguments must be ones that make accepts. The default days give a stay of two nights.
ReservationStay stayOf(const char* campsite, const char* checkIn = "2025-07-04",
                       const char* checkOut = "2025-07-06") {
    return *ReservationStay::make("232447", campsite, checkIn, checkOut);
}

// The attempt helper uses STAY. OTHER_STAY differs from it in the campsite alone, so a record for
// it shows that a match needs the campsite to agree, not just the campground and the days.
const ReservationStay STAY = stayOf("1001");
const ReservationStay OTHER_STAY = stayOf("1002");

// The epoch sets one session of an account apart from another: a context with the same id and a
// different epoch does not count as the same account in the baseline cases below.
ReservationAccountContext account(const char* id = "acct-7", const char* epoch = EPOCH) {
    return *ReservationAccountContext::make(id, epoch);
}

// Evidence whose two texts both follow the token rule, so readings and baselines built with it may
// be used for recognition. Cases that need the opposite swap in unvalidated().
ReservationAdapterValidation reviewed() {
    return ReservationAdapterValidation::reviewedProviderEvidence("adapter-3", "evidence/2025-06");
}

// Defaults to a confirmed record of the attempt's own stay, the kind that produces a match.
ReservationRecord record(const char* id,
                         ReservationRecordStatus status = ReservationRecordStatus::confirmed,
                         const ReservationStay& stay = STAY) {
    return *ReservationRecord::make(id, stay, status);
}

// A reading that passes the checks when delivered soon after observedAt. It expires 600 s after it
// was taken, well beyond the 120 s age limit of hubReconciler, so a reading 121 s old is refused
// for its age and not for its expiry.
ReservationObservation reading(double observedAt, std::vector<ReservationRecord> records) {
    return ReservationObservation{ATTEMPT,
                                  account(),
                                  ReservationObservationSource::accountReservations,
                                  reviewed(),
                                  observedAt,
                                  observedAt + 600,
                                  std::move(records),
                                  ReservationObservationCompleteness::complete};
}

// The expiry is fixed at START + 600 and does not follow observedAt. A baseline moved back to
// START - 301 is therefore still unexpired at START, and the 300 s age limit alone decides that
// case.
ReservationAccountBaseline baseline(double observedAt, std::vector<ReservationRecord> records) {
    return ReservationAccountBaseline{
        account(),   reviewed(),         observedAt,
        START + 600, std::move(records), ReservationObservationCompleteness::complete};
}

// Passing std::nullopt gives an attempt whose account is not known, which make accepts; leaving
// the argument out gives the usual account.
ReservationAttemptContext attempt(std::optional<ReservationAccountContext> who = account()) {
    return *ReservationAttemptContext::make(ATTEMPT, STAY, std::move(who), START);
}

// The hub's reconciler: 120 s for readings, 300 s for baselines.
ReservationReconciler hubReconciler() {
    return ReservationReconciler(120, 300);
}

// Fills a list up to the record limit without disturbing the result: the ids run from other-0
// upwards, so none repeats, and the records belong to OTHER_STAY, so none matches the attempt.
std::vector<ReservationRecord> manyRecords(int count) {
    std::vector<ReservationRecord> records;
    for (int i = 0; i < count; ++i) {
        records.push_back(record(("other-" + std::to_string(i)).c_str(),
                                 ReservationRecordStatus::confirmed, OTHER_STAY));
    }
    return records;
}

// An id must be plain ASCII digits with a value from 1 up to the largest unsigned 64-bit number,
// and it loses its leading zeros: 0042 is kept as 42, while 000 is refused. Days must be real
// calendar dates written exactly as YYYY-MM-DD, with check-out after check-in, also across a
// change of year.
TEST(ReservationStay, ChecksIdsAndDays) {
    struct Case {
        const char* what;
        const char* campground;
        const char* checkIn;
        const char* checkOut;
        // The campground id as make should store it; empty where make should refuse the input.
        std::optional<std::string> storedCampground;
    } cases[] = {
        {"plain", "232447", "2025-07-04", "2025-07-06", "232447"},
        {"leading zeros dropped", "0042", "2025-07-04", "2025-07-06", "42"},
        {"largest 64-bit value", "18446744073709551615", "2025-07-04", "2025-07-06",
         "18446744073709551615"},
        {"zero", "0", "2025-07-04", "2025-07-06", std::nullopt},
        {"all zeros", "000", "2025-07-04", "2025-07-06", std::nullopt},
        {"empty", "", "2025-07-04", "2025-07-06", std::nullopt},
        {"sign", "+42", "2025-07-04", "2025-07-06", std::nullopt},
        {"space", " 42", "2025-07-04", "2025-07-06", std::nullopt},
        {"non-ASCII digit", "4\u0662", "2025-07-04", "2025-07-06", std::nullopt},
        {"beyond 64 bits", "18446744073709551616", "2025-07-04", "2025-07-06", std::nullopt},
        {"one-digit month", "42", "2025-7-04", "2025-07-06", std::nullopt},
        {"check-out on check-in", "42", "2025-07-04", "2025-07-04", std::nullopt},
        {"check-out before check-in", "42", "2025-07-04", "2025-07-03", std::nullopt},
        {"impossible day", "42", "2025-02-30", "2025-03-02", std::nullopt},
        {"padded day", "42", " 2025-07-04", "2025-07-06", std::nullopt},
        {"time appended", "42", "2025-07-04T00:00", "2025-07-06", std::nullopt},
        {"across a year", "42", "2025-12-31", "2026-01-02", "42"},
    };
    for (const Case& c : cases) {
        const std::optional<ReservationStay> stay =
            ReservationStay::make(c.campground, "1001", c.checkIn, c.checkOut);
        // A fatal check, because the branch below reads storedCampground whenever a stay came
        // back; going on after a mismatch could dereference an empty optional.
        ASSERT_EQ(stay.has_value(), c.storedCampground.has_value()) << c.what;
        if (stay) {
            EXPECT_EQ(stay->campgroundID(), *c.storedCampground) << c.what;
            EXPECT_EQ(stay->campsiteID(), "1001") << c.what;
            EXPECT_EQ(stay->checkInISO(), c.checkIn) << c.what;
            EXPECT_EQ(stay->checkOutISO(), c.checkOut) << c.what;
        }
    }
    // The campsite id goes by the same rule as the campground id: zero is refused and 007 becomes
    // 7.
    EXPECT_FALSE(ReservationStay::make("42", "0", "2025-07-04", "2025-07-06"));
    EXPECT_EQ(ReservationStay::make("42", "007", "2025-07-04", "2025-07-06")->campsiteID(), "7");
    // Stays with the same ids in another spelling are the same stay.
    EXPECT_EQ(ReservationStay::make("042", "1001", "2025-07-04", "2025-07-06"),
              ReservationStay::make("42", "1001", "2025-07-04", "2025-07-06"));
}

// The length limit of 256 counts UTF-8 bytes, not characters: 128 two-byte letters come to exactly
// 256 and pass, while 86 three-byte signs come to 258 and fail. Spaces, control and format
// characters and ill-formed UTF-8 are refused; an emoji is not.
TEST(ReservationTokens, AccountIdsFollowTheTokenRule) {
    // The delete case is written as two adjacent literals because a hex escape takes in as many
    // hex digits as follow it, so \x7f followed directly by 7 would be read as one longer escape.
    struct Case {
        const char* what;
        std::string id;
        bool accepted;
    } cases[] = {
        {"plain", "acct-7", true},
        {"256 bytes", std::string(256, 'a'), true},
        {"257 bytes", std::string(257, 'a'), false},
        {"256 bytes of two-byte letters",
         [] {
             std::string s;
             for (int i = 0; i < 128; ++i)
                 s += "\u00e9";
             return s;
         }(),
         true},
        {"258 bytes of three-byte signs",
         [] {
             std::string s;
             for (int i = 0; i < 86; ++i)
                 s += "\u20ac";
             return s;
         }(),
         false},
        {"empty", "", false},
        {"tab", "acct\t7", false},
        {"space", "acct 7", false},
        {"no-break space", "acct\u00a07", false},
        {"line separator", "acct\u20287", false},
        {"zero-width space (format)", "acct\u200b7", false},
        {"delete (control)",
         "acct\x7f"
         "7",
         false},
        {"next line (control)", "acct\u00857", false},
        {"ill-formed UTF-8", "acct\xff", false},
        {"emoji", "acct-\U0001F3D5", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReservationAccountContext::make(c.id, EPOCH).has_value(), c.accepted) << c.what;
        // Record ids are held to the same cases as account ids, so a rule changed for one of them
        // and not the other shows up here.
        EXPECT_EQ(
            ReservationRecord::make(c.id, STAY, ReservationRecordStatus::confirmed).has_value(),
            c.accepted)
            << c.what;
    }
}

// The factory hands back a value even when its texts are bad; the refusal shows in
// permitsRecognition. Both texts count: an empty or spaced first text fails, and so does a
// reference ending in a line break.
TEST(ReservationTokens, OnlyReviewedEvidenceWithTokenTextsPermitsRecognition) {
    EXPECT_FALSE(ReservationAdapterValidation::unvalidated().permitsRecognition());
    EXPECT_TRUE(reviewed().permitsRecognition());
    EXPECT_FALSE(
        ReservationAdapterValidation::reviewedProviderEvidence("", "ref").permitsRecognition());
    EXPECT_FALSE(
        ReservationAdapterValidation::reviewedProviderEvidence("v 3", "ref").permitsRecognition());
    EXPECT_FALSE(
        ReservationAdapterValidation::reviewedProviderEvidence("v3", "ref\n").permitsRecognition());
}

// Zero is the lowest start allowed, and -0.0 passes because it compares equal to zero. NaN has to
// be caught by a check of its own, since a test for less than zero is false for it. An attempt
// without an account is still valid.
TEST(ReservationAttemptContext, StartMustBeFiniteAndNotNegative) {
    EXPECT_TRUE(ReservationAttemptContext::make(ATTEMPT, STAY, account(), 0));
    EXPECT_TRUE(ReservationAttemptContext::make(ATTEMPT, STAY, account(), -0.0));
    EXPECT_TRUE(ReservationAttemptContext::make(ATTEMPT, STAY, std::nullopt, START));
    EXPECT_FALSE(ReservationAttemptContext::make(ATTEMPT, STAY, account(), -1));
    EXPECT_FALSE(ReservationAttemptContext::make(ATTEMPT, STAY, account(),
                                                 std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(ReservationAttemptContext::make(ATTEMPT, STAY, account(), std::nan("")));
}

// Finite ages are pulled into range: at least 1 s for both, at most 300 s for readings and 600 s
// for baselines. Non-finite ages do not go to the nearest bound but to 120 and 300, so infinity
// gives 120 for readings, not 300, and minus infinity gives 300 for baselines, not 1.
TEST(ReservationReconciler, AgesAreClamped) {
    struct Case {
        // The two ages passed in, then the two the reconciler should report.
        double observation, baseline, wantObservation, wantBaseline;
    } cases[] = {
        {120, 300, 120, 300},
        {0.5, 0, 1, 1},
        {500, 700, 300, 600},
        {std::nan(""), std::nan(""), 120, 300},
        {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), 120,
         300},
    };
    for (const Case& c : cases) {
        ReservationReconciler reconciler(c.observation, c.baseline);
        EXPECT_EQ(reconciler.maximumObservationAge(), c.wantObservation);
        EXPECT_EQ(reconciler.maximumBaselineAge(), c.wantBaseline);
        EXPECT_EQ(reconciler.recordLimit(), 1000);
        // Before an attempt has begun, the snapshot equals a default-constructed one, and its
        // uncertainty is noObservation.
        EXPECT_EQ(reconciler.snapshot(), ReservationOutcomeSnapshot{});
        EXPECT_EQ(reconciler.snapshot().uncertainty, ReservationUncertainty::noObservation);
    }
}

// One attempt begun at START (now = START) with an optional baseline, then readings delivered
// in order, each with its own `now`.
struct Delivery {
    ReservationObservation observation;
    // The clock value handed to observe. It may differ from observation.observedAt, and the gap
    // between them is the reading's age.
    double now;
};

// What the snapshot after the last delivery should hold. In these cases a standing match goes with
// an empty uncertainty, and a missing match with a set one. lastConfirmedID can outlast the match,
// as when a matched record is cancelled.
struct Expected {
    std::optional<ReservationUncertainty> uncertainty;
    std::optional<std::string> matchingID;
    // Compared only when the snapshot holds a match, so it stays empty in the cases without one.
    std::optional<ReservationRelationToAttempt> relation;
    std::optional<std::string> lastConfirmedID;
};

struct ReconcileCase {
    const char* what;
    std::optional<ReservationAccountBaseline> baseline;
    std::vector<Delivery> deliveries;
    Expected expected;
};

// Works on its own copy, so a case can spoil one field of a valid reading. The change is a plain
// function pointer, which a lambda can become only if it captures nothing; the expiry case below
// therefore reckons from o.observedAt, as it cannot reach the local t.
ReservationObservation with(ReservationObservation observation,
                            void (*change)(ReservationObservation&)) {
    change(observation);
    return observation;
}

// The same for a baseline; the type of the first argument picks the overload.
ReservationAccountBaseline with(ReservationAccountBaseline baseline,
                                void (*change)(ReservationAccountBaseline&)) {
    change(baseline);
    return baseline;
}

// The cases run in groups: baselines, refused readings, what a single reading says, later readings
// after a match, and two readings of the same moment. An ignored baseline costs only the relation,
// as the record is still matched with relation unknown. A refused reading leaves the snapshot as
// it was.
std::vector<ReconcileCase> reconcileCases() {
    using U = ReservationUncertainty;
    using R = ReservationRelationToAttempt;
    using S = ReservationRecordStatus;
    // Readings are taken 30 s after the attempt began, since one taken before START is refused.
    // Delivered with now = t, such a reading has age 0.
    const double t = START + 30;
    // A reading whose single record, R-1, would match the attempt, so an outcome without that
    // match shows that the reading was refused or contradicted.
    const auto confirmed = [&](double at) { return reading(at, {record("R-1")}); };
    // The relation is unknown when there is no baseline or the baseline was ignored, as nothing
    // then tells whether R-1 existed before the attempt.
    const Expected matchedUnknown{std::nullopt, "R-1", R::unknown, "R-1"};
    // Needs a usable baseline that lacks R-1. One exactly 300 s old and one of exactly 1000
    // records still count as usable.
    const Expected matchedNew{std::nullopt, "R-1", R::notPresentInPreAttemptBaseline, "R-1"};
    // The state right after begin. The cases expecting it deliver a reading with a confirmed R-1,
    // so an unchanged snapshot proves the refusal.
    const Expected untouched{U::noObservation, std::nullopt, std::nullopt, std::nullopt};

    // Two times are held against a new reading: it must not be older than the last one acted on,
    // and now must not go back, even if the earlier call was refused. In the case where a refused
    // reading moves now on, another account's reading arrives at t + 20. The good one after it,
    // taken at t + 10 and delivered at t + 15, is refused too because 15 is below 20, although it
    // is only 5 s old and would match by itself.
    return {
        // Recognition and the baseline's part in it.
        {"confirmed record without a baseline", std::nullopt, {{confirmed(t), t}}, matchedUnknown},
        {"baseline without the record", baseline(START - 10, {}), {{confirmed(t), t}}, matchedNew},
        {"baseline holding the record",
         baseline(START - 10, {record("R-1")}),
         {{confirmed(t), t}},
         {std::nullopt, "R-1", R::presentBeforeAttempt, "R-1"}},
        {"baseline exactly at the age limit",
         baseline(START - 300, {}),
         {{confirmed(t), t}},
         matchedNew},
        {"baseline 301 s old is ignored",
         baseline(START - 301, {}),
         {{confirmed(t), t}},
         matchedUnknown},
        {"partial baseline is ignored",
         with(baseline(START - 10, {}),
              [](ReservationAccountBaseline& b) {
                  // That R-1 is missing from a partial list does not show that it was missing from
                  // the account, so the relation stays unknown.
                  b.completeness = ReservationObservationCompleteness::partial;
              }),
         {{confirmed(t), t}},
         matchedUnknown},
        {"unvalidated baseline is ignored",
         with(baseline(START - 10, {}),
              [](ReservationAccountBaseline& b) {
                  // The baseline's validation is judged apart from the reading's, which is still
                  // reviewed and still matches.
                  b.adapterValidation = ReservationAdapterValidation::unvalidated();
              }),
         {{confirmed(t), t}},
         matchedUnknown},
        {"baseline of another account is ignored",
         with(baseline(START - 10, {}),
              [](ReservationAccountBaseline& b) { b.account = account("acct-8"); }),
         {{confirmed(t), t}},
         matchedUnknown},
        {"baseline of another session is ignored",
         with(baseline(START - 10, {}),
              [](ReservationAccountBaseline& b) {
                  // Same account id, other epoch: the baseline belongs to another session and
                  // cannot speak for this one.
                  b.account = account("acct-7", "C0FFEE00-0000-4000-8000-000000000000");
              }),
         {{confirmed(t), t}},
         matchedUnknown},
        {"baseline taken after the attempt started is ignored",
         baseline(START + 1, {}),
         {{confirmed(t), t}},
         matchedUnknown},
        {"baseline expiring when the attempt starts is ignored",
         with(baseline(START - 10, {}), [](ReservationAccountBaseline& b) { b.expiresAt = START; }),
         {{confirmed(t), t}},
         matchedUnknown},
        {"baseline with two records under one id is ignored",
         baseline(START - 10, {record("R-9"), record("R-9", S::pending)}),
         {{confirmed(t), t}},
         matchedUnknown},
        {"baseline over the record limit is ignored",
         baseline(START - 10, manyRecords(1001)),
         {{confirmed(t), t}},
         matchedUnknown},
        {"baseline at the record limit is used",
         baseline(START - 10, manyRecords(1000)),
         {{confirmed(t), t}},
         matchedNew},

        // Readings that are refused leave the outcome as it was.
        {"reading 121 s old", std::nullopt, {{confirmed(t), t + 121}}, untouched},
        {"reading exactly 120 s old", std::nullopt, {{confirmed(t), t + 120}}, matchedUnknown},
        {"reading expiring now",
         std::nullopt,
         {{with(confirmed(t), [](ReservationObservation& o) { o.expiresAt = o.observedAt + 5; }),
           t + 5}},
         untouched},
        {"reading of another attempt",
         std::nullopt,
         {{with(confirmed(t),
                [](ReservationObservation& o) {
                    // Differs from ATTEMPT, so the reading is no evidence for the attempt in
                    // progress, however well its record fits.
                    o.attemptID = "11111111-1111-4111-8111-111111111111";
                }),
           t}},
         untouched},
        {"reading of another account",
         std::nullopt,
         {{with(confirmed(t), [](ReservationObservation& o) { o.account = account("acct-8"); }),
           t}},
         untouched},
        {"unvalidated reading",
         std::nullopt,
         {{with(confirmed(t),
                [](ReservationObservation& o) {
                    // An unvalidated baseline costs only the relation; an unvalidated reading is
                    // lost whole.
                    o.adapterValidation = ReservationAdapterValidation::unvalidated();
                }),
           t}},
         untouched},
        {"reading taken before the attempt",
         std::nullopt,
         {{confirmed(START - 1), START + 1}},
         untouched},
        {"reading from the future", std::nullopt, {{confirmed(t + 1), t}}, untouched},
        {"reading with a time that is not finite",
         std::nullopt,
         {{with(confirmed(t), [](ReservationObservation& o) { o.observedAt = std::nan(""); }), t}},
         untouched},
        {"reading over the record limit",
         std::nullopt,
         {{reading(t,
                   [] {
                       // 1000 other records and R-1 make 1001, one over the limit. The reading is
                       // refused whole: cut down to 1000 it would give noMatchingReservation, and
                       // searched in full it would give a match.
                       auto records = manyRecords(1000);
                       records.push_back(record("R-1"));
                       return records;
                   }()),
           t}},
         untouched},
        {"reading at the record limit",
         std::nullopt,
         {{reading(t,
                   [] {
                       // 999 records and R-1 make exactly 1000, which is still allowed, and R-1 is
                       // found though it comes last.
                       auto records = manyRecords(999);
                       records.push_back(record("R-1"));
                       return records;
                   }()),
           t}},
         matchedUnknown},
        {"reading older than the last one acted on",
         std::nullopt,
         {{reading(t + 10, {record("R-1", S::pending)}), t + 10}, {confirmed(t), t + 20}},
         {U::recordNotConfirmed, std::nullopt, std::nullopt, std::nullopt}},
        {"now going backwards",
         std::nullopt,
         {{reading(t, {record("R-1", S::pending)}), t + 20}, {confirmed(t + 10), t + 15}},
         {U::recordNotConfirmed, std::nullopt, std::nullopt, std::nullopt}},
        {"a refused reading still moves now on",
         std::nullopt,
         {{with(confirmed(t), [](ReservationObservation& o) { o.account = account("acct-8"); }),
           t + 20},
          {confirmed(t + 10), t + 15}},
         untouched},

        // What a usable reading says.
        {"no record of the stay",
         std::nullopt,
         {{reading(t, {record("R-2", S::confirmed, OTHER_STAY)}), t}},
         {U::noMatchingReservation, std::nullopt, std::nullopt, std::nullopt}},
        {"empty reading",
         std::nullopt,
         {{reading(t, {}), t}},
         {U::noMatchingReservation, std::nullopt, std::nullopt, std::nullopt}},
        {"pending record",
         std::nullopt,
         {{reading(t, {record("R-1", S::pending)}), t}},
         {U::recordNotConfirmed, std::nullopt, std::nullopt, std::nullopt}},
        {"status unknown",
         std::nullopt,
         {{reading(t, {record("R-1", S::unknown)}), t}},
         {U::recordNotConfirmed, std::nullopt, std::nullopt, std::nullopt}},
        {"two confirmed records for the stay",
         std::nullopt,
         {{reading(t, {record("R-1"), record("R-2")}), t}},
         {U::ambiguousRecords, std::nullopt, std::nullopt, std::nullopt}},
        {"the same record twice counts once",
         std::nullopt,
         {{reading(t, {record("R-1"), record("R-1")}), t}},
         matchedUnknown},
        {"two different records under one id",
         std::nullopt,
         {{reading(t, {record("R-1"), record("R-1", S::pending)}), t}},
         {U::ambiguousRecords, std::nullopt, std::nullopt, std::nullopt}},
        {"other stays do not disturb the match",
         std::nullopt,
         {{reading(t, {record("R-2", S::confirmed, OTHER_STAY), record("R-1"),
                       record("R-3", S::pending, OTHER_STAY)}),
           t}},
         matchedUnknown},

        // Later readings after a match.
        {"the match is later cancelled",
         std::nullopt,
         {{confirmed(t), t}, {reading(t + 10, {record("R-1", S::cancelled)}), t + 10}},
         {U::reservationNoLongerConfirmed, std::nullopt, std::nullopt, "R-1"}},
        {"a reading without the stay or the id changes nothing",
         std::nullopt,
         {{confirmed(t), t}, {reading(t + 10, {}), t + 10}},
         matchedUnknown},
        {"the matched reservation moves to another stay",
         std::nullopt,
         {{confirmed(t), t}, {reading(t + 10, {record("R-1", S::confirmed, OTHER_STAY)}), t + 10}},
         {U::reservationNoLongerConfirmed, std::nullopt, std::nullopt, "R-1"}},
        {"another pending record for the stay beside a standing match",
         std::nullopt,
         {{confirmed(t), t}, {reading(t + 10, {record("R-2", S::pending)}), t + 10}},
         matchedUnknown},
        {"another confirmed record for the stay replaces the match",
         std::nullopt,
         {{confirmed(t), t}, {reading(t + 10, {record("R-2")}), t + 10}},
         {std::nullopt, "R-2", R::unknown, "R-2"}},
        {"confirmed again after a cancellation",
         std::nullopt,
         {{confirmed(t), t},
          {reading(t + 10, {record("R-1", S::cancelled)}), t + 10},
          {confirmed(t + 20), t + 20}},
         matchedUnknown},
        {"cancelled, then a reading without it",
         std::nullopt,
         {{confirmed(t), t},
          {reading(t + 10, {record("R-1", S::cancelled)}), t + 10},
          {reading(t + 20, {}), t + 20}},
         {U::noMatchingReservation, std::nullopt, std::nullopt, "R-1"}},
        {"contradictory ids after a match",
         std::nullopt,
         {{confirmed(t), t},
          {reading(t + 10, {record("R-1"), record("R-1", S::cancelled)}), t + 10}},
         {U::ambiguousRecords, std::nullopt, std::nullopt, "R-1"}},

        // The same moment read twice.
        {"the same reading twice",
         std::nullopt,
         {{reading(t, {record("R-1", S::pending)}), t},
          {reading(t, {record("R-1", S::pending)}), t + 5}},
         {U::recordNotConfirmed, std::nullopt, std::nullopt, std::nullopt}},
        {"the same confirmed reading twice",
         std::nullopt,
         {{confirmed(t), t}, {confirmed(t), t + 5}},
         matchedUnknown},
        {"different records at the same moment",
         std::nullopt,
         {{reading(t, {record("R-1", S::pending)}), t}, {confirmed(t), t + 5}},
         {U::ambiguousRecords, std::nullopt, std::nullopt, std::nullopt}},
        {"a contradictory reading, then another at the same moment",
         std::nullopt,
         {{reading(t, {record("R-1"), record("R-1", S::pending)}), t}, {confirmed(t), t + 5}},
         {U::ambiguousRecords, std::nullopt, std::nullopt, std::nullopt}},
    };
}

// In the cases after a match, the match falls when R-1 is cancelled, moves to another stay or
// appears with contradicting records. A lone confirmed R-2 for the same stay replaces it, and a
// pending R-2 does not. An empty reading leaves a standing match alone, but after a cancellation
// it turns the uncertainty into noMatchingReservation.
TEST(ReservationReconciler, ReconcilesReadingsOfTheAccount) {
    for (const ReconcileCase& c : reconcileCases()) {
        SCOPED_TRACE(c.what);
        // A new reconciler for each case, since the now and the readings remembered from one case
        // could sway the next.
        ReservationReconciler reconciler = hubReconciler();
        // now equals the attempt's start, the earliest moment begin accepts. A failure here ends
        // the whole test, not just this case.
        ASSERT_TRUE(reconciler.begin(attempt(), c.baseline, START));
        ReservationOutcomeSnapshot last = reconciler.snapshot();
        for (const Delivery& delivery : c.deliveries) {
            // Readings with an equal observedAt are compared by their records. An identical repeat
            // changes nothing, while a differing one gives ambiguousRecords: R-1 pending and then
            // R-1 confirmed, both taken at t, end without a match even though the second alone
            // would give one.
            last = reconciler.observe(delivery.observation, delivery.now);
            // What observe returns must be what the reconciler keeps, after a refused reading too.
            EXPECT_EQ(last, reconciler.snapshot());
        }
        EXPECT_EQ(last.attemptID, ATTEMPT);
        EXPECT_EQ(last.uncertainty, c.expected.uncertainty);
        // Fatal, because the block below dereferences the expected id as soon as the snapshot has
        // a match.
        ASSERT_EQ(last.matchingReservation.has_value(), c.expected.matchingID.has_value());
        if (last.matchingReservation) {
            EXPECT_EQ(last.matchingReservation->record.id(), *c.expected.matchingID);
            EXPECT_EQ(last.matchingReservation->relationToAttempt, c.expected.relation);
            // A match may not rest on a pending, cancelled or unknown record, whatever else the
            // case expects.
            EXPECT_EQ(last.matchingReservation->record.status(),
                      ReservationRecordStatus::confirmed);
        }
        // Checked apart from the match, since the last confirmed reservation remains after a
        // cancellation, a move or a contradiction has ended the match.
        ASSERT_EQ(last.lastConfirmedReservation.has_value(),
                  c.expected.lastConfirmedID.has_value());
        if (last.lastConfirmedReservation) {
            EXPECT_EQ(last.lastConfirmedReservation->record.id(), *c.expected.lastConfirmedID);
        }
    }
}

// Follows one record from confirmed to cancelled and compares whole snapshots, which also covers
// the source and time of the reading that the table above leaves out.
TEST(ReservationReconciler, AMatchCarriesItsReadingAndSurvivesACancellation) {
    ReservationReconciler reconciler = hubReconciler();
    ASSERT_TRUE(reconciler.begin(attempt(), baseline(START - 10, {}), START));
    ReservationObservation receipt = reading(START + 30, {record("R-1")});
    // The helper sets accountReservations; a different source here shows that the match takes its
    // source from the reading.
    receipt.source = ReservationObservationSource::manualReceipt;
    const ReservationOutcomeSnapshot matched = reconciler.observe(receipt, START + 31);

    // The time in the match is START + 30, when the reading was taken, not START + 31, when it was
    // delivered.
    const ReservationMatch expected{record("R-1"), ReservationObservationSource::manualReceipt,
                                    START + 30,
                                    ReservationRelationToAttempt::notPresentInPreAttemptBaseline};
    EXPECT_EQ(matched, (ReservationOutcomeSnapshot{ATTEMPT, expected, expected, std::nullopt}));

    // The cancellation clears the current match but keeps the last confirmed one as it was, still
    // with START + 30 and not the time of the cancelling reading.
    const ReservationOutcomeSnapshot cancelled = reconciler.observe(
        reading(START + 40, {record("R-1", ReservationRecordStatus::cancelled)}), START + 41);
    EXPECT_EQ(cancelled,
              (ReservationOutcomeSnapshot{ATTEMPT, std::nullopt, expected,
                                          ReservationUncertainty::reservationNoLongerConfirmed}));
    // Again the time the reading was taken, not the START + 41 at which it was delivered.
    EXPECT_EQ(reconciler.lastObservationAt(), START + 40);
}

// Without an account there is nothing to hold a reading or a baseline against. begin still
// succeeds, but it keeps no baseline, and the uncertainty is accountUnverified from the start.
TEST(ReservationReconciler, WithoutAnAccountEveryReadingIsRefused) {
    ReservationReconciler reconciler = hubReconciler();
    ASSERT_TRUE(reconciler.begin(attempt(std::nullopt), baseline(START - 10, {}), START));
    EXPECT_EQ(reconciler.snapshot().uncertainty, ReservationUncertainty::accountUnverified);
    EXPECT_FALSE(reconciler.baselineRecords());

    // This reading would match if the attempt had an account. The refused result still carries the
    // attempt's id.
    const ReservationOutcomeSnapshot after =
        reconciler.observe(reading(START + 5, {record("R-1")}), START + 5);
    EXPECT_EQ(after.uncertainty, ReservationUncertainty::accountUnverified);
    EXPECT_FALSE(after.matchingReservation);
    EXPECT_EQ(after.attemptID, ATTEMPT);
}

// A refused begin must leave no trace, so snapshot, attempt and last now are compared with their
// values from before the refused calls.
TEST(ReservationReconciler, BeginRefusesAnAttemptFromTheFutureAndKeepsTheOldOne) {
    ReservationReconciler reconciler = hubReconciler();
    ASSERT_TRUE(reconciler.begin(attempt(), std::nullopt, START));
    reconciler.observe(reading(START + 5, {record("R-1")}), START + 5);
    const ReservationOutcomeSnapshot before = reconciler.snapshot();
    // Makes sure there is a match to lose; without one the later comparison would prove little.
    ASSERT_EQ(before.uncertainty, std::nullopt);

    const auto later = *ReservationAttemptContext::make("22222222-2222-4222-8222-222222222222",
                                                        OTHER_STAY, account(), START + 100);
    // START + 99 is one second before the new attempt's start. START + 100 is accepted further
    // down, so equality is allowed.
    EXPECT_FALSE(reconciler.begin(later, std::nullopt, START + 99));
    EXPECT_FALSE(reconciler.begin(later, std::nullopt, std::nan("")));
    EXPECT_EQ(reconciler.snapshot(), before);
    EXPECT_EQ(reconciler.attempt(), attempt());
    // Still the now of the observe call, so the refused START + 99 was not recorded.
    EXPECT_EQ(reconciler.lastNow(), START + 5);

    // A new attempt clears the old one's history, the last confirmed reservation included.
    EXPECT_TRUE(reconciler.begin(later, std::nullopt, START + 100));
    EXPECT_EQ(reconciler.snapshot(),
              (ReservationOutcomeSnapshot{"22222222-2222-4222-8222-222222222222", std::nullopt,
                                          std::nullopt, ReservationUncertainty::noObservation}));
    // The time and records of the last reading go too, so the new attempt's first reading is not
    // measured against one from the old attempt.
    EXPECT_FALSE(reconciler.lastObservationAt());
    EXPECT_FALSE(reconciler.lastObservationRecords());
}

// Reset drops the attempt and what was gathered for it but keeps the age limits given to the
// constructor. They are 60 and 200 here, not the hub's 120 and 300, so a return to those values
// would be noticed.
TEST(ReservationReconciler, ResetReturnsToTheStateOfConstruction) {
    ReservationReconciler reconciler(60, 200);
    ASSERT_TRUE(reconciler.begin(attempt(), baseline(START - 10, {record("R-1")}), START));
    reconciler.observe(reading(START + 5, {record("R-1")}), START + 5);
    // Shows that there was a baseline to clear, so its absence after reset means something.
    ASSERT_TRUE(reconciler.baselineRecords());

    reconciler.reset();
    EXPECT_EQ(reconciler.snapshot(), ReservationOutcomeSnapshot{});
    EXPECT_FALSE(reconciler.attempt());
    EXPECT_FALSE(reconciler.baselineRecords());
    EXPECT_FALSE(reconciler.lastNow());
    EXPECT_FALSE(reconciler.lastObservationAt());
    EXPECT_FALSE(reconciler.lastObservationRecords());
    EXPECT_EQ(reconciler.maximumObservationAge(), 60);
    EXPECT_EQ(reconciler.maximumBaselineAge(), 200);

    // With no attempt nothing is observed, and now is not recorded.
    EXPECT_EQ(reconciler.observe(reading(START + 6, {record("R-1")}), START + 6),
              ReservationOutcomeSnapshot{});
    // This differs from a reading refused during an attempt, which does move now on.
    EXPECT_FALSE(reconciler.lastNow());
}

// Equal records under one id count once, so A, B, A gives 2 entries. Differing records under one
// id give no map, as nothing tells which of them is right. An empty list is not a failure: it
// gives an empty map, not an empty optional.
TEST(ReservationRecordsByID, IdenticalRepeatsCollapseAndConflictsSpoilTheList) {
    const auto byID = reservationRecordsByID({record("A"), record("B"), record("A")});
    ASSERT_TRUE(byID);
    EXPECT_EQ(byID->size(), 2u);
    EXPECT_FALSE(reservationRecordsByID(
        {record("A"), record("A", ReservationRecordStatus::confirmed, OTHER_STAY)}));
    EXPECT_EQ(reservationRecordsByID({}), ReservationRecordsByID{});
}

// A status written as text must read back as the same status. Reading is case-sensitive, so
// Confirmed with a capital is refused.
TEST(ReservationRawValues, ReadBackTheirCases) {
    for (auto status : {ReservationRecordStatus::confirmed, ReservationRecordStatus::pending,
                        ReservationRecordStatus::cancelled, ReservationRecordStatus::unknown}) {
        EXPECT_EQ(reservationRecordStatusFromRaw(rawValue(status)), status);
    }
    // These texts are spelled out because a round trip alone would not notice both directions
    // changing together.
    EXPECT_EQ(rawValue(ReservationObservationSource::manualReceipt), "manualReceipt");
    EXPECT_EQ(rawValue(ReservationObservationSource::accountReservations), "accountReservations");
    EXPECT_EQ(reservationObservationSourceFromRaw("accountReservations"),
              ReservationObservationSource::accountReservations);
    EXPECT_FALSE(reservationRecordStatusFromRaw("Confirmed"));
}

}  // namespace
}  // namespace tarnbell
