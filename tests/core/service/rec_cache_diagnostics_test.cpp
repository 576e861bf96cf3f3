/*
 * Pins the exact text that the diagnostics functions produce for the REC BLOCK, REC CACHE HOLD and
 * REC CACHE OBSERVE log lines. The first tests cover the building blocks: state names, number and
 * time formats, and text cleaning. The later ones pass hand-built headers, decisions, snapshots
 * and facts to the line builders, then compare the whole line or search it for a delimited field.
 * Times are seconds offset from the shared T0, which prints as 2025-07-01T17:04:00.000Z, so each
 * expected time can be worked out by adding the offset. Field order, separators and the "?"
 * placeholder are all part of the expected strings.
 */
#include "core/service/rec_cache_diagnostics.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <optional>
#include <string>

#include "core/service/rec_cache_phase_tracker.h"
#include "tests/core/service/rec_cache_test_looks.h"

namespace tarnbell {
namespace {

namespace diag = RecCacheDiagnostics;
using testing_looks::Look;
using testing_looks::T0;

// NaN compares unequal even to itself, so the tests use it only as input and check the text that
// comes out, which is "?".
constexpr double NA_N = std::numeric_limits<double>::quiet_NaN();

TEST(RecCacheDiagnosticsTest, StateAndDispositionNames) {
    EXPECT_EQ(diag::confidence(RecCacheConfidence::none), "unusable");
    EXPECT_EQ(diag::confidence(RecCacheConfidence::hint), "starting");
    EXPECT_EQ(diag::confidence(RecCacheConfidence::learning), "learning");
    EXPECT_EQ(diag::confidence(RecCacheConfidence::reliable), "locked");

    // One row for the dial name, which depends on both the confidence and the transition support.
    // The expected name also serves as the failure label.
    struct Dial {
        std::optional<RecCacheConfidence> confidence;
        double support;
        const char* name;
    };
    // Support matters only at the learning level here: 0.99 still reads "learning" and 1 reads
    // "dialing", so the threshold is inclusive. A support of 5 doesn't lift a missing, none or
    // hint confidence above "starting", and a support of 0 doesn't pull reliable below "locked".
    // Note that none is "starting" here but "unusable" in confidence().
    for (const Dial& d :
         {Dial{std::nullopt, 5, "starting"}, Dial{RecCacheConfidence::none, 5, "starting"},
          Dial{RecCacheConfidence::hint, 5, "starting"},
          Dial{RecCacheConfidence::learning, 0.99, "learning"},
          Dial{RecCacheConfidence::learning, 1, "dialing"},
          Dial{RecCacheConfidence::reliable, 0, "locked"}}) {
        EXPECT_EQ(diag::dialState(d.confidence, d.support), d.name) << d.name;
    }

    EXPECT_EQ(diag::disposition(RecCacheDisposition::first), "first");
    EXPECT_EQ(diag::disposition(RecCacheDisposition::duplicate), "same-generation");
    EXPECT_EQ(diag::disposition(RecCacheDisposition::generationAdvanced), "new-generation");
    EXPECT_EQ(diag::disposition(RecCacheDisposition::generationAdvancedSamePayload),
              "new-generation-same-inventory");
    EXPECT_EQ(diag::disposition(RecCacheDisposition::payloadChangedWithinGeneration),
              "inventory-changed-inside-generation");
    EXPECT_EQ(diag::disposition(RecCacheDisposition::unphasedPayloadChanged),
              "unphased-inventory-change");
    EXPECT_EQ(diag::disposition(RecCacheDisposition::popChanged), "edge-location-changed");
    EXPECT_EQ(diag::disposition(RecCacheDisposition::generationReset), "generation-reset");
    EXPECT_EQ(diag::disposition(RecCacheDisposition::unclassified), "unclassified");

    // A reset reason is a phrase with spaces, unlike the hyphenated disposition names, because
    // observationLine appends it as readable text at the end of the line.
    EXPECT_EQ(diag::reset(RecCacheResetReason::popChanged), "edge location changed");
    EXPECT_EQ(diag::reset(RecCacheResetReason::generationMovedBackward),
              "generation clock moved backward");
    EXPECT_EQ(diag::reset(RecCacheResetReason::ageRegressed), "cache age moved backward");
    EXPECT_EQ(diag::reset(RecCacheResetReason::payloadChangedWithinGeneration),
              "inventory changed before the expected refresh");
    EXPECT_EQ(diag::reset(RecCacheResetReason::ttlShifted), "refresh interval changed");
    EXPECT_EQ(diag::reset(RecCacheResetReason::inconsistentGenerationGap),
              "refresh interval was inconsistent");
}

TEST(RecCacheDiagnosticsTest, ValueFormats) {
    EXPECT_EQ(diag::formatInstant(T0 + 9.25), "2025-07-01T17:04:09.250Z");
    EXPECT_EQ(diag::formatInstant(0), "1970-01-01T00:00:00.000Z");
    // Times before 1970 must round down to the earlier second and keep a positive fraction: -0.5
    // becomes 23:59:59 plus 500 ms, not second zero with a negative fraction.
    EXPECT_EQ(diag::formatInstant(-0.5), "1969-12-31T23:59:59.500Z");
    EXPECT_EQ(diag::formatInstant(T0 + 0.9999), "2025-07-01T17:04:00.999Z");  // truncated
    EXPECT_EQ(diag::formatInstant(NA_N), "?");
    EXPECT_EQ(diag::formatInstant(std::numeric_limits<double>::infinity()), "?");

    // Unsigned durations clamp at zero, so -3 prints as "0.000s". A missing value or NaN prints
    // "?", which keeps "not known" distinct from a real zero.
    EXPECT_EQ(diag::formatSeconds(1.5), "1.500s");
    EXPECT_EQ(diag::formatSeconds(-3), "0.000s");
    EXPECT_EQ(diag::formatSeconds(std::nullopt), "?");
    EXPECT_EQ(diag::formatSeconds(NA_N), "?");

    // The signed form keeps the direction and prints a plus even for zero. It suits errors such as
    // aim_err and send_late, where early and late mean different things and clamping would hide
    // one of them.
    EXPECT_EQ(diag::formatSignedSeconds(0.0), "+0.000s");
    EXPECT_EQ(diag::formatSignedSeconds(-0.05), "-0.050s");
    EXPECT_EQ(diag::formatSignedSeconds(2.5), "+2.500s");
    EXPECT_EQ(diag::formatSignedSeconds(std::nullopt), "?");

    // The bar is the field separator of every log line, so a bar inside a value turns into a
    // slash. Outer whitespace is trimmed, and an inner newline becomes a space.
    EXPECT_EQ(diag::cleanText("  a|b\n"), "a/b");
    EXPECT_EQ(diag::cleanText("x\ny"), "x y");
}

TEST(RecCacheDiagnosticsTest, BlockLineWithHeaders) {
    // The map sorts keys by byte value, which sets the order of the h. fields: the space in "X
    // Custom=Name" sorts before the hyphen in "X-Amz-Cf-Pop", and lower-case "age-extra" comes
    // last. The values exercise the cleaning rules: a folded line in Via, a bar in the custom
    // header, and a blank value that must print as "?".
    const std::map<std::string, std::string> headers = {
        {"Age", "12"},
        {"Date", "Tue, 01 Jul 2025 17:04:09 GMT"},
        {"Retry-After", "30"},
        {"Set-Cookie", "session=abcdefghijklmnopqrstuvwxyz01234567"},
        {"Via", "1.1 abc\r\n  (CloudFront)"},
        {"X Custom=Name", "v|1"},
        {"X-Amz-Cf-Pop", "SFO53-P1"},
        {"X-Blank", "   "},
        {"X-Cache", "Error from cloudfront"},
        {"age-extra", "x"},
    };
    // The three times are send, first byte and receipt, so first_byte_in is 9.5 - 9.25 = 0.250s.
    // The round trip and the byte count are passed in separately and printed as given.
    const std::string line =
        diag::blockLine(" 232447 ", "2025-07", 429, 1, 3, headers, std::string("a|b\n"), T0 + 9.25,
                        T0 + 9.5, T0 + 9.75, 0.5, 87);
    // Selected headers appear twice, once as a named field and again under h. with a lower-cased
    // name. In "X Custom=Name" both the space and the equals sign become hyphens, so the name
    // can't be mistaken for a key=value boundary. The Set-Cookie value is replaced by its length,
    // 8 + 26 + 8 = 42 characters.
    EXPECT_EQ(line,
              "REC BLOCK | campground_id=232447 | month=2025-07 | status=429 | "
              "reason=Too Many Requests | attempt=1/3 | retry_after=30 | "
              "cache=Error from cloudfront | pop=SFO53-P1 | date=Tue, 01 Jul 2025 17:04:09 GMT | "
              "age=12 | sent_utc=2025-07-01T17:04:09.250Z | first_byte_in=0.250s | "
              "received_utc=2025-07-01T17:04:09.750Z | rtt=0.500s | bytes=87 | body=a/b"
              " | h.age=12 | h.date=Tue, 01 Jul 2025 17:04:09 GMT | h.retry-after=30"
              " | h.set-cookie=<redacted:42> | h.via=1.1 abc (CloudFront)"
              " | h.x-custom-name=v/1 | h.x-amz-cf-pop=SFO53-P1 | h.x-blank=?"
              " | h.x-cache=Error from cloudfront | h.age-extra=x");
}

TEST(RecCacheDiagnosticsTest, BlockLineWithoutHeadersEndsWithTheBody) {
    // The receipt lies one second before the send and the round trip is -1. The receipt time is
    // still printed as given, 17:03:59, while the negative duration clamps to 0.000s. With an
    // empty header map, the header-derived fields show "?" and no h. fields follow the body.
    const std::string line = diag::blockLine("232447", "2025-07", 503, 2, 2, {}, std::nullopt, T0,
                                             std::nullopt, T0 - 1, -1, 0);
    EXPECT_EQ(line,
              "REC BLOCK | campground_id=232447 | month=2025-07 | status=503 | "
              "reason=Service Unavailable | attempt=2/2 | retry_after=? | cache=? | pop=? | "
              "date=? | age=? | sent_utc=2025-07-01T17:04:00.000Z | first_byte_in=? | "
              "received_utc=2025-07-01T17:03:59.000Z | rtt=0.000s | bytes=0 | body=?");
}

TEST(RecCacheDiagnosticsTest, CredentialsNeverReachTheLine) {
    const std::string secret = "Bearer abc|def";
    // The names mix upper, lower and title case to show that matching ignores case. Each value has
    // a known length, because the length is the one detail of it that the line shows.
    const std::map<std::string, std::string> headers = {{"AUTHORIZATION", secret},
                                                        {"Cookie", "a=1"},
                                                        {"x-api-key", "k"},
                                                        {"Proxy-Authorization", "p"},
                                                        {"X-Amz-Security-Token", "tok"}};
    const std::string line = diag::blockLine("1", "2025-07", 403, 1, 1, headers, std::nullopt, T0,
                                             std::nullopt, T0, 0, 0);
    EXPECT_EQ(line.find("Bearer"), std::string::npos);
    // "Bearer abc|def" has 14 characters. The bar counts as one of them, so the length is the same
    // whether it is taken before or after the bar is replaced.
    EXPECT_NE(line.find(" | h.authorization=<redacted:14>"), std::string::npos);
    EXPECT_NE(line.find(" | h.cookie=<redacted:3>"), std::string::npos);
    EXPECT_NE(line.find(" | h.x-api-key=<redacted:1>"), std::string::npos);
    EXPECT_NE(line.find(" | h.proxy-authorization=<redacted:1>"), std::string::npos);
    EXPECT_NE(line.find(" | h.x-amz-security-token=<redacted:3>"), std::string::npos);
}

TEST(RecCacheDiagnosticsTest, ReasonPhrases) {
    struct Case {
        int status;
        const char* reason;
    };
    // Known codes have their own phrase and other codes fall back to their class: 418 to "Client
    // Error", 520 to "Server Error". Codes below 200, and 600, are "Unknown". The values 299 and
    // 600 probe the edges of the ranges.
    const Case cases[] = {
        {200, "Success"},
        {299, "Success"},
        {302, "Redirect"},
        {400, "Bad Request"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {418, "Client Error"},
        {429, "Too Many Requests"},
        {500, "Internal Server Error"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {520, "Server Error"},
        {0, "Unknown"},
        {101, "Unknown"},
        {600, "Unknown"},
    };
    for (const auto& c : cases) {
        const std::string line = diag::blockLine("1", "2025-07", c.status, 1, 1, {}, std::nullopt,
                                                 T0, std::nullopt, T0, 0, 0);
        // The search text includes both separators, so a phrase must fill the whole field. Without
        // them, a test for a short phrase could pass on a longer one that contains it.
        EXPECT_NE(line.find(" | reason=" + std::string(c.reason) + " | "), std::string::npos)
            << c.status;
    }
}

TEST(RecCacheDiagnosticsTest, HoldLine) {
    // Only the fields that the line prints are set. The next_in value is safeNotBefore minus the
    // current time, here T0 + 3.25 - T0 = 3.250s, and the bar in the campground name becomes a
    // slash.
    RecCachePhaseSnapshot phase;
    phase.unit = RecCacheUnit{"232447", "2025-07"};
    phase.confidence = RecCacheConfidence::reliable;
    phase.transitionSupport = 2.5;
    phase.generation.ordinal = 7;
    phase.ttlSeconds = 15;
    phase.safeNotBefore = T0 + 3.25;
    EXPECT_EQ(diag::holdLine("Upper Pines | Yosemite\n", "2025-07", phase, T0, 12),
              "REC CACHE HOLD | campground=Upper Pines / Yosemite | month=2025-07 | state=locked | "
              "evidence=2.50 | generation=7 | ttl=15.000s | next_in=3.250s | retained_sites=12");
    // A hold whose safe time has already passed reports zero wait, not -2.5 seconds.
    phase.safeNotBefore = T0 - 2.5;
    EXPECT_NE(diag::holdLine("Upper Pines", "2025-07", phase, T0, 0).find(" | next_in=0.000s | "),
              std::string::npos);
}

TEST(RecCacheDiagnosticsTest, ObservationLineWithAResetReason) {
    RecCacheDecision decision;
    decision.disposition = RecCacheDisposition::generationAdvanced;
    decision.resetReason = RecCacheResetReason::ttlShifted;
    // The origin time of the generation is T0 + 15, which is printed as origin_utc. It is separate
    // from the send and receipt times, at T0 + 16 and T0 + 16.25.
    decision.generation = RecCacheGeneration{3, T0 + 15, std::string("SFO53-P1"),
                                             std::string("0123456789abcdef0123")};
    decision.estimatedGenerationAdvance = 2;
    decision.timing.sentAt = T0 + 16;
    decision.timing.receivedAt = T0 + 16.25;
    decision.timing.roundTrip = 0.25;
    decision.ttlSeconds = 20;
    decision.confidence = RecCacheConfidence::learning;
    // Both countdowns run from the receipt at T0 + 16.25, not from the send: predicted_in is 35.01
    // - 16.25 = 18.760s, and safe_in is 16.25 - 16.25 = 0.000s.
    decision.predictedNextUsefulAt = T0 + 35.01;
    decision.safeNotBefore = T0 + 16.25;
    decision.mayEnforcePrediction = false;
    decision.appliedGuardSeconds = 0.05;
    decision.appliedOneWaySeconds = 0.125;
    decision.oneWaySampleCount = 5;
    RecCachePhaseSnapshot phase;
    phase.transitionSupport = 0.5;

    diag::ObservationFacts facts;
    facts.statusCode = 200;
    facts.responseStartedAt = T0 + 16.125;
    facts.ageHeader = "1";
    facts.xCacheHeader = "Hit from cloudfront";
    facts.popHeader = "SFO53-P1";
    facts.bodyHash = "0123456789abcdef0123";
    facts.bodyBytes = 4337;
    facts.compressedBodyBytes = 1200;
    facts.decodedBodyBytes = 4337;
    facts.derivedAgeSeconds = 1.25;
    facts.aimErrorSeconds = 0.0;
    facts.urlRequestsInLastMinute = 3;
    facts.sendLateSeconds = -0.05;

    // The evidence comes from the phase snapshot, while most other fields come from the decision
    // or the facts. The 20-character hash is cut to its first 12. The reset text is appended after
    // a space and not a bar, and it is present only when the decision has a reason.
    EXPECT_EQ(diag::observationLine("Upper Pines", "2025-07", decision, phase, facts),
              "REC CACHE OBSERVE | campground=Upper Pines | month=2025-07 | result=new-generation"
              " | state=learning | evidence=0.50 | generation=3 | generations_advanced=2"
              " | ttl=20.000s | age=1 | exact_age=1.250s | aim_err=+0.000s | send_late=-0.050s"
              " | rung=0 | guard=0.050s | oneway=0.125s | oneway_n=5 | enforced=no | url_60s=3"
              " | sent_utc=2025-07-01T17:04:16.000Z | first_byte_in=0.125s"
              " | received_utc=2025-07-01T17:04:16.250Z | predicted_in=18.760s | safe_in=0.000s"
              " | rtt=0.250s | cache=Hit from cloudfront | pop=SFO53-P1"
              " | origin_utc=2025-07-01T17:04:15.000Z | status=200 | bytes=4337"
              " | compressed_bytes=1200 | decoded_bytes=4337 | hash=0123456789ab"
              " reset=refresh interval changed");
}

TEST(RecCacheDiagnosticsTest, ObservationLineForADecisionWithoutAPrediction) {
    // A real decision: the first response, with no Date, predicts nothing.
    RecCachePhaseTracker tracker(testing_looks::watchConfiguration());
    const auto decision = tracker.observe(
        Look().at(T0).roundTrip(0.5).dated(std::nullopt).aged(std::nullopt).payload(std::nullopt));
    // Stops the test here if the tracker does predict, since the expected text below depends on
    // the missing prediction.
    ASSERT_FALSE(decision.predictedNextUsefulAt.has_value());
    // Missing optional values print "?", but plain counters such as bytes and oneway_n print 0.
    // Without a phase snapshot the evidence reads 0.00. The state is "unusable", which is the
    // confidence() name; dialState() would have said "starting".
    EXPECT_EQ(diag::observationLine("Upper Pines", "2025-07", decision, std::nullopt, {}),
              "REC CACHE OBSERVE | campground=Upper Pines | month=2025-07 | result=first"
              " | state=unusable | evidence=0.00 | generation=1 | generations_advanced=0"
              " | ttl=15.000s | age=? | exact_age=? | aim_err=? | send_late=? | rung=0 | guard=?"
              " | oneway=0.000s | oneway_n=0 | enforced=no | url_60s=?"
              " | sent_utc=2025-07-01T17:04:00.000Z | first_byte_in=?"
              " | received_utc=2025-07-01T17:04:00.500Z | predicted_in=? | safe_in=0.000s"
              " | rtt=0.500s | cache=? | pop=? | origin_utc=? | status=? | bytes=0"
              " | compressed_bytes=? | decoded_bytes=? | hash=?");
}

TEST(RecCacheDiagnosticsTest, LinesStayOnOneLineWhateverTheHeadersHold) {
    diag::ObservationFacts facts;
    // This value tries to start a new line and forge a status field. After cleaning, the newline
    // is a space and the bar a slash, so it stays inside the age field as "1 / status=999".
    facts.ageHeader = "1\n| status=999";
    facts.popHeader = "SFO53\n";
    RecCacheDecision decision;
    const std::string line =
        diag::observationLine("a\nb", "2025-07", decision, std::nullopt, facts);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(line.find("| status=999"), std::string::npos);
    EXPECT_NE(line.find(" | age=1 / status=999 | "), std::string::npos);
    EXPECT_NE(line.find(" | campground=a b | "), std::string::npos);
}

}  // namespace
}  // namespace tarnbell
