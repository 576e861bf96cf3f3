/*
 * Drives the availability fetch and the campground lookup over real sockets against an imitation
 * service, while limiter waits and retry pauses pass on a manual clock. A typical test queues
 * answers under a path, calls the fetcher inside clock->run, then checks the result, the log lines
 * and the requests received. Answers must be queued before the call, and code that reads the
 * limiter or the month breakers also goes through clock->run. The limiter, the clock, the stop
 * signal and the message list are shared within one test, so loops over cases clear the messages
 * between rounds. A few tests cover header parsing, backoff ranges and the activity sink without
 * any request.
 */
#include "core/service/rec_gov_fetcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <thread>

#include "core/base/json_reader.h"
#include "core/base/run_context.h"
#include "core/service/monitor_log_sink.h"
#include "core/service/rec_cache_observation.h"
#include "core/service/unit_breaker.h"
#include "tests/support/gzip_writer.h"
#include "tests/support/imitation_service.h"
#include "tests/support/manual_clock.h"
#include "tests/support/service_origin_override.h"

namespace tarnbell {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::ManualClock;

const std::string JULY_PATH = "/api/camps/availability/campground/232447/month";
// Holds the query as it travels on the wire, with each colon already written as %3A, because the
// tests compare it with the raw request.
const std::string JULY_QUERY = "start_date=2025-07-01T00%3A00%3A00.000Z";
// The smallest answer here that still names a campsite. Only the campsites object makes it usable:
// {"campsites":{}} without a count is accepted too.
const std::string USABLE = R"({"campsites":{"100":{"availabilities":{}}},"count":1})";
// The closing line when no label was passed. With a label the same line names the label instead of
// the month and adds the cause in parentheses.
const std::string GIVE_UP_ONE = "Gave up on 2025-07 after 1 try this check.";
const std::string LABEL = "Upper Pines, July 2025";

// Starts from a default GzipShape and lets the caller change one field, so a case table can state
// a single deviation inline.
template <typename F>
GzipShape shaped(F change) {
    GzipShape shape;
    change(shape);
    return shape;
}

// The whole seconds of a retry delay as the messages write them.
std::string wholeSeconds(double seconds) {
    // nearbyint rounds halves to the even neighbour in the default rounding mode, so 2.5 gives "2"
    // and 3.5 gives "4". Expected messages are built from the pause actually taken, since the
    // jitter makes it unpredictable.
    return std::to_string(static_cast<long long>(std::nearbyint(seconds)));
}

// A month fetch against the imitation, on a manual clock: the limiter's spacing and every
// retry pause pass in virtual time; only the sockets are real.
class MonthFetchTest : public ::testing::Test {
  protected:
    void SetUp() override { pointOriginAt(service.origin()); }
    void TearDown() override { origin.reset(); }

    // Drops the old override before making the next, so two are never in force together. The
    // override is tied to the context of the clock held at that moment. Tests also call this with
    // an address that cannot be parsed.
    void pointOriginAt(const std::string& address) {
        origin.reset();
        origin.emplace(address.c_str(), clock->context());
    }

    // Runs one July fetch to its end on the manual clock and returns the result. Log lines land in
    // messages through log, and stop is the fixture's own signal, so a test can set either up
    // beforehand. Passing using_ swaps in a fetcher with other time limits while the limiter stays
    // the one that fetcher was built with.
    RecGovDetailedMonthResult fetchJuly(int attempts,
                                        std::optional<std::string> label = std::nullopt,
                                        RecGovFetcher* using_ = nullptr) {
        RecGovFetcher& f = using_ != nullptr ? *using_ : fetcher;
        return clock->run([&] {
            return f.fetchMonthDetailed("232447", Day(2025, 7, 1), stop, attempts, label, log);
        });
    }

    // Pauses the fetch asked the clock for, beyond the limiter's own spacing.
    std::vector<double> pauses() const { return clock->sleeps(); }

    // Declaration order matters from here on: the limiter's initialiser runs on the clock, and the
    // fetcher is built from the limiter, so each must come after what it uses.
    ImitationService service;
    std::shared_ptr<ManualClock> clock = ManualClock::make();
    std::optional<testing::ServiceOriginOverride> origin;
    // The rate of 48 is what limiter->rate() reports in the tests below, and it gives the 1.25 s
    // spacing they rely on: 60 / 48 = 1.25.
    std::shared_ptr<RateLimiter> limiter =
        clock->run([] { return std::make_shared<RateLimiter>(56, 48, 6); });
    RecGovFetcher fetcher{limiter};
    Signal stop;
    std::vector<std::string> messages;
    // Looked up by fetchJuly at the time of the call, so a test may replace it first, as the one
    // that stops during a pause does.
    RecGovLog log = [this](const std::string& line) { messages.push_back(line); };
};

// The header list is compared as a whole, so an added, missing or reordered header fails the test.
// Host is left out of the comparison. A fetch that succeeds at once logs nothing.
TEST_F(MonthFetchTest, AsksForTheMonthWithTheExactRequest) {
    service.enqueue(JULY_PATH, ImitationAnswer::json(USABLE));
    auto result = fetchJuly(1);
    ASSERT_TRUE(result.payload);
    auto request = service.lastRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->requestLine, "GET " + JULY_PATH + "?" + JULY_QUERY + " HTTP/1.1");
    EXPECT_EQ(request->headersWithoutHost(), (std::vector<std::pair<std::string, std::string>>{
                                                 {"Accept", "application/json"},
                                                 {"Accept-Encoding", "gzip"},
                                                 {"User-Agent", std::string(USER_AGENT)}}));
    EXPECT_TRUE(messages.empty());
}

// The space becomes + and the slash becomes %2F, so an id cannot add a path segment. The day is
// reduced to the first of its month: 19 July 2026 asks for 2026-07-01. The fallback answers
// because nothing is queued under this path, and only the request matters here.
TEST_F(MonthFetchTest, CampgroundIdIsPercentEncodedInThePath) {
    service.setFallback([](const ImitationRequest&) { return ImitationAnswer::json("{}", 404); });
    clock->run([&] {
        fetcher.fetchMonthDetailed("23 4/7", Day(2026, 7, 19), stop, 1, std::nullopt, log);
    });
    ASSERT_TRUE(service.lastRequest());
    EXPECT_EQ(service.lastRequest()->target,
              "/api/camps/availability/campground/23+4%2F7/month?start_date=2026-07-01T00%3A00%"
              "3A00.000Z");
}

// The digest is taken over the compressed bytes, so the same JSON packed differently would count
// as a different generation. The optional name and header checksum fields are switched on to show
// that the decoder copes with them.
TEST_F(MonthFetchTest, UsableGzipAnswerCarriesTheDigestOfTheBytesAsDelivered) {
    auto answer = ImitationAnswer::gzipJson(USABLE, [] {
        GzipShape shape;
        shape.fname = true;
        shape.fhcrc = true;
        return shape;
    }());
    // Copied before the answer is queued, so the expected digest comes from exactly the bytes
    // handed to the service.
    const std::string delivered = answer.body;
    service.enqueue(JULY_PATH, answer);
    auto result = fetchJuly(1);
    ASSERT_TRUE(result.payload);
    EXPECT_FALSE(result.wasLimited);
    ASSERT_EQ(result.attempts.size(), 1u);
    const auto& facts = result.attempts[0];
    EXPECT_EQ(facts.bodyDigest, RecCachePayload::sha256(delivered));
    EXPECT_NE(facts.bodyDigest, RecCachePayload::sha256(USABLE));
    EXPECT_EQ(facts.generationID, "sha256:" + *facts.bodyDigest);
    EXPECT_EQ(facts.bodyDigest->size(), 64u);
    // With a single attempt, the result's metadata equals that attempt's facts.
    EXPECT_EQ(result.metadata, facts);
    EXPECT_EQ(facts.status, 200);
}

TEST_F(MonthFetchTest, OneAttemptSilenceGivesTheClientTimeOutThenGivesUp) {
    // The hard deadline stands well after the idle limit, so a late wake-up still sees the
    // silence first.
    RecGovSession::Options quick;
    quick.timeoutSeconds = 0.3;
    quick.deadlineMarginSeconds = 1.0;
    RecGovFetcher short_{limiter, quick};
    service.enqueue(JULY_PATH, ImitationAnswer::json(USABLE).stallHead(STALL_UNTIL_RELEASED));
    auto result = fetchJuly(1, LABEL, &short_);
    // The held answer waits for this call, so it comes after the fetch has ended by itself.
    // Releasing earlier would let the answer through and there would be no silence to detect.
    service.releaseStalls();
    // With the watch's label the last line names the campground, the month and the cause.
    EXPECT_THAT(messages, ElementsAre("Connection problem on 2025-07 (Timeout was reached); not "
                                      "retrying this check.",
                                      "Gave up on " + LABEL +
                                          " after 1 try this check (Connection problem on "
                                          "2025-07 (Timeout was reached))."));
    EXPECT_FALSE(result.payload);
    EXPECT_EQ(result.attempts.size(), 1u);
    // No head ever arrived, so the attempt is recorded without a status. The drip test below gets
    // its head first and keeps status 200.
    EXPECT_FALSE(result.attempts[0].status);
}

TEST_F(MonthFetchTest, OneAttemptPastTheHardDeadlineSaysTimedOut) {
    // The drip never goes quiet for as long as the idle limit, even on a busy machine, so only
    // the hard deadline can end it.
    RecGovSession::Options quick;
    quick.timeoutSeconds = 1.0;
    quick.deadlineMarginSeconds = 0.5;
    RecGovFetcher short_{limiter, quick};
    // At one byte every 50 ms, 20,000 bytes would need 1,000 s, so the body cannot finish before
    // the deadline.
    service.enqueue(JULY_PATH, ImitationAnswer::json(std::string(20000, ' ')).drip(1, 50ms));
    auto result = fetchJuly(1, std::nullopt, &short_);
    service.releaseStalls();
    EXPECT_THAT(messages,
                ElementsAre("Connection problem on 2025-07 (timed out); not retrying this check.",
                            GIVE_UP_ONE));
    EXPECT_FALSE(result.payload);
    ASSERT_EQ(result.attempts.size(), 1u);
    EXPECT_EQ(result.attempts[0].status, 200);
}

// A server error on the last try adds no line of its own; its cause appears only inside the
// labelled closing line. A connection problem on the last try logs a separate "not retrying" line
// first.
TEST_F(MonthFetchTest, OneAttemptServerErrorOnlyGivesUp) {
    service.enqueue(JULY_PATH, ImitationAnswer::text("oops", 503));
    auto result = fetchJuly(1, LABEL);
    EXPECT_THAT(messages, ElementsAre("Gave up on " + LABEL +
                                      " after 1 try this check (Server error 503 on 2025-07)."));
    EXPECT_FALSE(result.payload);
    EXPECT_EQ(result.attempts.size(), 1u);
    EXPECT_EQ(service.requestCount(), 1u);
}

TEST_F(MonthFetchTest, ServerErrorsAreRetriedWhileTheBudgetLasts) {
    service.enqueue(JULY_PATH, ImitationAnswer::text("bad gateway", 502));
    service.enqueue(JULY_PATH, ImitationAnswer::json(USABLE));
    auto result = fetchJuly(2, LABEL);
    ASSERT_TRUE(result.payload);
    // One sleep only: the retry pause is at least 2.5 s, longer than the limiter's 1.25 s spacing,
    // so the limiter has nothing left to wait for.
    ASSERT_EQ(pauses().size(), 1u);
    EXPECT_GE(pauses()[0], 2.5);
    EXPECT_LT(pauses()[0], 5);
    EXPECT_THAT(messages, ElementsAre("Server error 502 on 2025-07; retrying in " +
                                      wholeSeconds(pauses()[0]) + "s."));
    EXPECT_EQ(result.attempts.size(), 2u);
    EXPECT_EQ(result.attempts[0].status, 502);
}

// The attempt count is raised to at least one, so 0 and -3 still send a request, and the closing
// line says "1 try" rather than echoing the number passed.
TEST_F(MonthFetchTest, ZeroOrNegativeAttemptsBehaveLikeOne) {
    for (int attempts : {0, -3}) {
        messages.clear();
        service.clearRequests();
        service.enqueue(JULY_PATH, ImitationAnswer::text("oops", 500));
        fetchJuly(attempts);
        EXPECT_THAT(messages, ElementsAre(GIVE_UP_ONE)) << attempts;
        EXPECT_EQ(service.requestCount(), 1u) << attempts;
    }
}

// Each cut body is a transport failure and uses up one attempt, so three failures and a success
// need a budget of four. The delay range doubles each time: 2.5 to 5 s, 5 to 10 s, then 10 to 20
// s.
TEST_F(MonthFetchTest, RetriesConnectionProblemsWithGrowingJitteredDelays) {
    for (int i = 0; i < 3; ++i) {
        service.enqueue(JULY_PATH, ImitationAnswer::json(std::string(5000, ' ')).cutAfter(10));
    }
    service.enqueue(JULY_PATH, ImitationAnswer::json(USABLE));
    auto result = fetchJuly(4);
    ASSERT_TRUE(result.payload);
    EXPECT_FALSE(result.wasLimited);
    EXPECT_EQ(result.attempts.size(), 4u);
    EXPECT_TRUE(result.attempts.back().bodyDigest);
    // A partial body gets no digest, so it cannot be mistaken for a generation of the payload.
    EXPECT_FALSE(result.attempts.front().bodyDigest);

    // The retry pauses are the only sleeps: each is longer than the limiter's 1.25 s spacing.
    auto slept = pauses();
    ASSERT_EQ(slept.size(), 3u);
    const std::pair<double, double> ranges[] = {{2.5, 5}, {5, 10}, {10, 20}};
    ASSERT_EQ(messages.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_GE(slept[i], ranges[i].first) << i;
        EXPECT_LT(slept[i], ranges[i].second) << i;
        EXPECT_EQ(messages[i],
                  "Connection problem on 2025-07 (Transferred a partial file); "
                  "retrying in " +
                      wholeSeconds(slept[i]) + "s.");
    }
}

// The upper end is 5 s doubled per earlier try and capped at 300 s, and the lower end is half of
// it. Try 6 gives 5 * 32 = 160, so 80 to 160. Try 7 would give 320 and is capped, so 150 to 300.
// Try -1 counts as the first, and try 40 must stay at the cap despite the huge power. The 200
// rounds are there because each draw is random.
TEST_F(MonthFetchTest, BackoffStaysWithinItsBands) {
    for (int round = 0; round < 200; ++round) {
        const std::pair<int, std::pair<double, double>> bands[] = {
            {-1, {2.5, 5}}, {1, {2.5, 5}},   {2, {5, 10}},    {3, {10, 20}},
            {6, {80, 160}}, {7, {150, 300}}, {40, {150, 300}}};
        for (auto [n, band] : bands) {
            double d = backoffSeconds(n);
            EXPECT_GE(d, band.first) << n;
            EXPECT_LT(d, band.second) << n;
        }
    }
}

// A 429 without Retry-After is asked again outside the attempt budget, which is why a budget of 1
// leads to two requests. If the second answer is usable the payload is returned, but wasLimited
// stays true so the caller still learns of the refusal.
TEST_F(MonthFetchTest, AnUnexplainedRefusalIsAskedOnceMore) {
    service.enqueue(JULY_PATH, ImitationAnswer::json("{}", 429));
    service.enqueue(JULY_PATH, ImitationAnswer::json(USABLE));
    auto result = fetchJuly(1, LABEL);
    EXPECT_THAT(messages,
                ElementsAre("Recreation.gov shed Upper Pines, July 2025 without saying for how "
                            "long. Asking once more in 0.4s before standing that month down \u2014 "
                            "a single refusal has never been evidence of anything."));
    ASSERT_TRUE(result.payload);
    EXPECT_TRUE(result.wasLimited);
    EXPECT_EQ(result.attempts.size(), 2u);
    EXPECT_EQ(service.requestCount(), 2u);
    // The 0.4 s pause, then the limiter's own spacing makes up the rest of its 1.25 s.
    EXPECT_THAT(pauses(), ElementsAre(0.4, ::testing::DoubleNear(0.85, 1e-6)));
    // A refusal cleared by the second question leaves no trace: no month is paused, the limiter is
    // not cooling down and its rate is unchanged.
    clock->run([&] {
        EXPECT_EQ(UnitBreakers::rec()->openCount(Clock::now()), 0);
        EXPECT_DOUBLE_EQ(limiter->coolingDown(), 0);
        EXPECT_DOUBLE_EQ(limiter->rate(), 48);
    });
}

// The extra question is granted once. A second bare 429 trips the breaker for this campground and
// month at 20 s, and leaves the limiter alone so other months go on.
TEST_F(MonthFetchTest, ASecondUnexplainedRefusalPausesTheMonth) {
    service.enqueue(JULY_PATH, ImitationAnswer::json("{}", 429));
    service.enqueue(JULY_PATH, ImitationAnswer::json("{}", 429));
    auto result = fetchJuly(1, LABEL);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1],
              "Recreation.gov is too busy to serve Upper Pines, July 2025 right now (it asked us "
              "to retry). Pausing just that month about 20s \u2014 every other month keeps "
              "checking.");
    EXPECT_FALSE(result.payload);
    EXPECT_TRUE(result.wasLimited);
    EXPECT_EQ(result.attempts.size(), 2u);
    clock->run([&] {
        EXPECT_DOUBLE_EQ(
            UnitBreakers::rec()->coolingDown(RecCacheUnit("232447", "2025-07"), Clock::now()), 20);
        EXPECT_DOUBLE_EQ(limiter->coolingDown(), 0);  // one month is not the whole service
    });
}

// Any Retry-After that is not blank skips the extra question, so each case makes one attempt. A
// readable value sets the pause, an unreadable one falls back to 20 s, and a long one is cut to
// 86,400 s.
TEST_F(MonthFetchTest, RetryAfterSetsTheMonthsPause) {
    struct Case {
        std::string retryAfter;
        std::string seconds;
    };
    // If the date form were measured from the local clock, date + 90 would lie 3,510 s in the
    // past. Measured from the response's own Date it gives the intended 90 s.
    const double date = ManualClock::START - 3600;  // the service's clock runs an hour behind
    const Case cases[] = {
        {"120", "120"},
        {"soon", "20"},  // not blank, so not a soft refusal; no usable minimum
        {imitationHttpDate(date + 90), "90"},  // measured from the response's Date
        {"  7.5e1 ", "75"},
        {"0x1p7", "128"},
        // One bad header must not silence the month until restart: at most a day.
        {"999999999", "86400"},
        {imitationHttpDate(date + 10 * 86400), "86400"},
    };
    for (const Case& c : cases) {
        auto other = ManualClock::make();  // a fresh breaker per case
        // fetchJuly runs on whichever clock the fixture holds, so swapping it here is what gives
        // the case its own breaker.
        clock = other;
        messages.clear();
        service.enqueue(JULY_PATH,
                        ImitationAnswer::json("{}", 429).retryAfter(c.retryAfter).date(date));
        auto result = fetchJuly(1);
        EXPECT_THAT(messages, ElementsAre("Recreation.gov is too busy to serve 2025-07 right now "
                                          "(it asked us to retry). Pausing just that month about " +
                                          c.seconds + "s \u2014 every other month keeps checking."))
            << c.retryAfter;
        EXPECT_EQ(result.attempts.size(), 1u) << c.retryAfter;
        EXPECT_TRUE(result.wasLimited);
    }
}

// Two other units are paused first, so this refusal makes three. They are tripped with a minimum
// of 0 s and still count as open. The count spans campgrounds as well as months, since one of them
// belongs to 233232.
TEST_F(MonthFetchTest, TheThirdPausedMonthStandsTheWholeWatchDown) {
    clock->run([&] {
        auto breaker = UnitBreakers::rec();
        breaker->trip(RecCacheUnit("232447", "2025-08"), Clock::now(), 0);
        breaker->trip(RecCacheUnit("233232", "2025-07"), Clock::now(), 0);
    });
    service.enqueue(JULY_PATH, ImitationAnswer::json("{}", 429).retryAfter("30"));
    auto result = fetchJuly(1, LABEL);
    EXPECT_THAT(messages,
                ElementsAre("Recreation.gov refused Upper Pines, July 2025 \u2014 and 3 months are "
                            "blocked at once, wider than one busy month. Standing the whole watch "
                            "down about 20s."));
    EXPECT_TRUE(result.wasLimited);
    // The two pauses are separate: the whole watch stands down for 20 s and its rate is halved
    // from 48 to 24, while the month keeps the 30 s the service asked for.
    clock->run([&] {
        EXPECT_DOUBLE_EQ(limiter->coolingDown(), 20);
        EXPECT_DOUBLE_EQ(limiter->rate(), 24);
        EXPECT_DOUBLE_EQ(
            UnitBreakers::rec()->coolingDown(RecCacheUnit("232447", "2025-07"), Clock::now()), 30);
    });
}

// None of these statuses uses the remaining three attempts. The text in parentheses comes from the
// JSON error field, from message when error is null, or from the body itself when it is not JSON;
// a blank body leaves the parentheses out. The 302 is reported rather than followed, as the single
// request shows.
TEST_F(MonthFetchTest, RefusalsAndUnexpectedStatusesAreNotRetried) {
    struct Case {
        ImitationAnswer answer;
        std::string message;
    };
    const Case cases[] = {
        {ImitationAnswer::json(R"({"error":"Campground not found"})", 404),
         "Recreation.gov won't answer 2025-07 (Campground not found) right now; not retrying. If "
         "this keeps happening, the site may be refusing automated checks for it."},
        {ImitationAnswer::text("<html>Forbidden</html>", 403),
         "Recreation.gov won't answer 2025-07 (<html>Forbidden</html>) right now; not retrying. "
         "If this keeps happening, the site may be refusing automated checks for it."},
        {ImitationAnswer::empty(400), "Unexpected error 400 on 2025-07; skipping this check."},
        {ImitationAnswer::json(R"({"error":null,"message":"bad date"})", 422),
         "Unexpected error 422 on 2025-07 (bad date); skipping this check."},
        {ImitationAnswer::empty(302).header("Location", JULY_PATH),
         "Unexpected error 302 on 2025-07; skipping this check."},
        {ImitationAnswer::text("   ", 418),
         "Unexpected error 418 on 2025-07; skipping this check."},
    };
    for (const Case& c : cases) {
        messages.clear();
        service.clearRequests();
        service.enqueue(JULY_PATH, c.answer);
        auto result = fetchJuly(4, LABEL);  // the label is only for refusals by 429
        EXPECT_THAT(messages, ElementsAre(c.message));
        EXPECT_FALSE(result.payload);
        EXPECT_FALSE(result.wasLimited);
        EXPECT_EQ(result.attempts.size(), 1u);
        EXPECT_EQ(service.requestCount(), 1u);
    }
}

// A 200 whose body lacks a campsites object is treated like a connection problem and uses up an
// attempt. An empty array does not do: campsites must be an object.
TEST_F(MonthFetchTest, UnusableAnswersAreRetriedWithTheirOwnMessage) {
    service.enqueue(JULY_PATH, ImitationAnswer::json("{}"));
    service.enqueue(JULY_PATH, ImitationAnswer::json(R"({"campsites":[]})"));
    auto result = fetchJuly(2);
    ASSERT_EQ(messages.size(), 2u);
    ASSERT_EQ(pauses().size(), 1u);
    EXPECT_EQ(messages[0],
              "Connection problem on 2025-07 (unreadable availability response); retrying in " +
                  wholeSeconds(pauses()[0]) + "s.");
    EXPECT_EQ(messages[1], "Gave up on 2025-07 after 2 tries this check.");
    EXPECT_FALSE(result.payload);
    EXPECT_EQ(result.attempts.size(), 2u);
    // The facts of an attempt with an unusable body carry no digest, even though the whole body
    // arrived.
    EXPECT_FALSE(result.attempts[1].bodyDigest);
}

// Usable means a 2xx status and a top-level object whose campsites member is itself an object. An
// empty one is a valid answer about an empty month, so it must not be retried as a failure.
TEST_F(MonthFetchTest, WhatCountsAsAUsableAnswer) {
    struct Case {
        ImitationAnswer answer;
        bool usable;
    };
    const Case cases[] = {
        {ImitationAnswer::json(R"({"campsites":{}})"), true},  // a month with no campsites
        {ImitationAnswer::json(USABLE, 203), true},            // any 2xx
        {ImitationAnswer::json("{}"), false},
        {ImitationAnswer::json(R"({"campsites":"none"})"), false},
        {ImitationAnswer::json(R"([{"campsites":{}}])"), false},
    };
    for (const Case& c : cases) {
        messages.clear();
        service.enqueue(JULY_PATH, c.answer);
        auto result = fetchJuly(1);
        EXPECT_EQ(result.payload.has_value(), c.usable) << c.answer.body;
        EXPECT_EQ(messages.empty(), c.usable) << c.answer.body;
    }
}

// Whatever the service sends, one attempt ends with the failure's own messages: no crash,
// no hang past the deadline.
TEST_F(MonthFetchTest, MalformedResponsesFailCleanly) {
    // Short limits keep the silent and dripping cases brief in real time, since socket waits do
    // not run on the manual clock. The body limit of 1 << 20 is 1,048,576 bytes.
    RecGovSession::Options bounded;
    bounded.timeoutSeconds = 0.5;
    bounded.deadlineMarginSeconds = 0.5;
    bounded.maxBodyBytes = 1 << 20;
    RecGovFetcher guarded{limiter, bounded};
    struct Case {
        std::string name;
        ImitationAnswer answer;
        std::vector<std::string> messages;
    };
    // The expected messages show where each failure is caught. Bodies that arrive whole but cannot
    // be decoded give only the closing line, while transport failures name their cause first. The
    // declared length of 1 << 40 is refused although the real body is tiny, and 100,000 open
    // brackets must be rejected without exhausting the stack.
    const Case cases[] = {
        {"not JSON", ImitationAnswer::text("<html>maintenance</html>", 200), {GIVE_UP_ONE}},
        {"truncated JSON", ImitationAnswer::json(R"({"campsites":{"1":)"), {GIVE_UP_ONE}},
        {"gzip with a bad CRC",
         ImitationAnswer::gzipJson(USABLE, shaped([](GzipShape& g) { g.crc32 = 0xDEADBEEF; })),
         {GIVE_UP_ONE}},
        {"gzip with a bad size",
         ImitationAnswer::gzipJson(USABLE, shaped([](GzipShape& g) { g.isize = 3; })),
         {GIVE_UP_ONE}},
        {"gzip cut inside the stream",
         [] {
             auto a = ImitationAnswer::gzipJson(USABLE);
             // The body is shortened before it is queued, so the transfer itself completes and
             // only the gzip stream ends early. cutAfter, by contrast, breaks off the transfer and
             // is reported as a partial file.
             a.body.resize(a.body.size() / 2);
             return a;
         }(),
         {GIVE_UP_ONE}},
        {"gzip method 9",
         ImitationAnswer::gzipJson(USABLE, shaped([](GzipShape& g) { g.method = 9; })),
         {GIVE_UP_ONE}},
        {"deep nesting", ImitationAnswer::json(std::string(100000, '[')), {GIVE_UP_ONE}},
        {"huge Content-Length",
         ImitationAnswer::json(USABLE).declareLength(1ULL << 40),
         {"Connection problem on 2025-07 (Maximum file size exceeded); not retrying this check.",
          GIVE_UP_ONE}},
        {"body cut short",
         ImitationAnswer::json(USABLE).cutAfter(5),
         {"Connection problem on 2025-07 (Transferred a partial file); not retrying this check.",
          GIVE_UP_ONE}},
        {"slow drip",
         ImitationAnswer::json(std::string(100000, ' ')).drip(1, 20ms),
         {"Connection problem on 2025-07 (timed out); not retrying this check.", GIVE_UP_ONE}},
        {"silent server",
         ImitationAnswer::json(USABLE).stallHead(STALL_UNTIL_RELEASED),
         {"Connection problem on 2025-07 (Timeout was reached); not retrying this check.",
          GIVE_UP_ONE}},
        {"status 599 on the last try", ImitationAnswer::json(USABLE, 599), {GIVE_UP_ONE}},
    };
    for (const Case& c : cases) {
        messages.clear();
        auto started = std::chrono::steady_clock::now();
        service.enqueue(JULY_PATH, c.answer);
        auto result = fetchJuly(1, std::nullopt, &guarded);
        service.releaseStalls();
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << c.name;
        EXPECT_FALSE(result.payload) << c.name;
        EXPECT_EQ(result.attempts.size(), 1u) << c.name;
        EXPECT_EQ(messages, c.messages) << c.name;
    }
}

// The failure comes before anything is sent, so it is reported with status 0, leaves no attempt
// and no metadata, and is not retried despite the budget of four.
TEST_F(MonthFetchTest, AnAddressThatCannotBeFormedIsReportedOnce) {
    pointOriginAt("::no address::");
    auto result = fetchJuly(4);
    EXPECT_THAT(messages, ElementsAre("Unexpected error 0 on 2025-07 (bad campground id); "
                                      "skipping this check."));
    EXPECT_TRUE(result.attempts.empty());
    EXPECT_FALSE(result.metadata);
    EXPECT_EQ(service.requestCount(), 0u);
}

// The stop signal is checked before the first request, and a stopped fetch logs nothing because
// the user asked for it.
TEST_F(MonthFetchTest, StopBeforeTheCallSendsNothing) {
    stop.set();
    auto result = fetchJuly(4);
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(result.attempts.empty());
    EXPECT_EQ(service.requestCount(), 0u);
}

// The retry line is already out when the signal is set, so it stays the only one: no closing line
// follows. The second queued answer would have succeeded, so a request count of 1 shows that the
// pause really ended the fetch.
TEST_F(MonthFetchTest, StopDuringARetryPauseEndsAtOnceWithoutAnotherWord) {
    service.enqueue(JULY_PATH, ImitationAnswer::text("oops", 500));
    service.enqueue(JULY_PATH, ImitationAnswer::json(USABLE));
    log = [this](const std::string& line) {
        messages.push_back(line);
        stop.set();  // the user stops while the fetch announces its pause
    };
    auto result = fetchJuly(4);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_THAT(messages[0], ::testing::StartsWith("Server error 500 on 2025-07; retrying in "));
    EXPECT_FALSE(result.payload);
    EXPECT_EQ(result.attempts.size(), 1u);
    EXPECT_EQ(service.requestCount(), 1u);
}

TEST_F(MonthFetchTest, StopDuringARequestEndsItQuietly) {
    service.enqueue(JULY_PATH, ImitationAnswer::json(USABLE).stallHead(STALL_UNTIL_RELEASED));
    // A real thread is needed because the fetch blocks this one. It waits until the service has
    // the request, so the signal arrives during the exchange and not before it.
    std::thread stopper([&] {
        service.waitForRequests(1);
        stop.set();
    });
    auto started = std::chrono::steady_clock::now();
    auto result = fetchJuly(4);
    // The stall is released only after the fetch has returned, so it was the signal that ended the
    // request and not a late answer. The interrupted request still counts as an attempt.
    stopper.join();
    service.releaseStalls();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_TRUE(messages.empty());
    EXPECT_FALSE(result.payload);
    EXPECT_EQ(result.attempts.size(), 1u);
}

// sentAt is read after the limiter's wait, not on entry: with a 30 s stand-down it is 30 s later
// than the call. Taken earlier, it would count the wait as part of the exchange.
TEST_F(MonthFetchTest, EveryRequestWaitsForTheLimiter) {
    clock->run([&] { limiter->standDown(30); });
    service.enqueue(JULY_PATH, ImitationAnswer::json(USABLE));
    const double before = clock->now();
    auto result = fetchJuly(1);
    ASSERT_TRUE(result.payload);
    EXPECT_DOUBLE_EQ(result.attempts[0].sentAt, before + 30);
}

// Every "Available" night of the recorded month, found independently of the extraction.
std::set<std::string> availableNights(const std::string& document) {
    // Entries have the form "campsite|YYYY-MM-DD", the same as the test builds from the openings,
    // so the two sets compare directly. A document that cannot be read, or has no campsites
    // object, yields an empty set.
    std::set<std::string> nights;
    auto value = JSONReader::parse(document);
    const JSONValue* campsites = value ? value->find("campsites") : nullptr;
    if (campsites == nullptr || campsites->objectPairs() == nullptr)
        return nights;
    for (const auto& [id, site] : *campsites->objectPairs()) {
        const JSONValue* days = site.find("availabilities");
        if (days == nullptr || days->objectPairs() == nullptr)
            continue;
        for (const auto& [when, status] : *days->objectPairs()) {
            if (status.stringValue() && *status.stringValue() == "Available") {
                // The first ten characters of the key are its calendar date, which matches the
                // text of night.iso().
                nights.insert(std::string(id) + "|" + std::string(when.substr(0, 10)));
            }
        }
    }
    return nights;
}

// Serves recorded months compressed and compares the openings with the independent reading above.
// The first month has 240 sites and no opening, so sitesSeen must count sites whether or not a
// night is free. Asking for the 22nd still requests the month from its first day.
TEST_F(MonthFetchTest, RecordedMonthsServedGzipYieldTheirAvailableNightsAndNoOthers) {
    struct Case {
        std::string file;
        std::string campgroundID;
        std::int64_t sites;
        std::size_t openings;  // "Open", "NYR", "Not Available" and the rest do not count
    };
    const Case cases[] = {
        {"month_232447_2023-09.json", "232447", 240, 0},
        {"month_233232_2023-09.json", "233232", 1, 3},
    };
    for (const Case& c : cases) {
        const std::string document = readFixtureFile(c.file);
        ASSERT_FALSE(document.empty()) << c.file;
        const auto expected = availableNights(document);
        EXPECT_EQ(expected.size(), c.openings) << c.file;
        service.enqueue("/api/camps/availability/campground/" + c.campgroundID + "/month",
                        ImitationAnswer::gzipJson(document)
                            .date(1682186274)
                            .xCache("Miss from cloudfront")
                            .pop("DEN52-P2"));
        auto outcome = clock->run(
            [&] { return fetcher.fetch("Yosemite", c.campgroundID, Day(2023, 9, 22), stop, log); });
        ASSERT_TRUE(outcome.answer()) << c.file;
        EXPECT_EQ(outcome.answer()->sitesSeen, c.sites) << c.file;
        std::set<std::string> found;
        for (const Opening& opening : outcome.answer()->openings) {
            EXPECT_EQ(opening.campground, "Yosemite");
            EXPECT_EQ(opening.campgroundID, c.campgroundID);
            found.insert(opening.campsiteID + "|" + opening.night.iso());
        }
        EXPECT_EQ(found, expected) << c.file;
        // The set would hide an opening reported twice, so the list's own length is checked as
        // well.
        EXPECT_EQ(outcome.answer()->openings.size(), c.openings) << c.file;
        EXPECT_EQ(service.lastRequest()->query, "start_date=2023-09-01T00%3A00%3A00.000Z");
        EXPECT_TRUE(messages.empty());
    }
}

// Separates the three outcomes a caller must tell apart: refused with the limited flag set, failed
// after the retries ran out, and answered. A month without campsites belongs to the last kind,
// with no openings and zero sites seen.
TEST_F(MonthFetchTest, FetchReportsBlockedOrFailed) {
    service.enqueue(JULY_PATH, ImitationAnswer::json("{}", 429).retryAfter("60"));
    auto blocked = clock->run(
        [&] { return fetcher.fetch("Upper Pines", "232447", Day(2025, 7, 31), stop, log); });
    EXPECT_EQ(blocked, FetchOutcome::unknown("blocked", true));

    // Every try needs its own broken answer, so the loop queues as many as the retry budget; the
    // closing line then reports 4 tries.
    for (int i = 0; i < MAX_RETRIES; ++i) {
        service.enqueue(JULY_PATH, ImitationAnswer::json(USABLE).cutAfter(3));
    }
    messages.clear();
    auto failed = clock->run(
        [&] { return fetcher.fetch("Upper Pines", "232447", Day(2025, 7, 4), stop, log); });
    EXPECT_EQ(failed, FetchOutcome::unknown("failed", false));
    EXPECT_EQ(messages.back(), "Gave up on 2025-07 after 4 tries this check.");

    service.enqueue(JULY_PATH, ImitationAnswer::json(R"({"campsites":{}})"));
    auto empty = clock->run(
        [&] { return fetcher.fetch("Upper Pines", "232447", Day(2025, 7, 4), stop, log); });
    EXPECT_EQ(empty, FetchOutcome::answered({}, 0));
}

// The shorter call returns just the payload and the limited flag. Server errors do not count as
// being limited, so both come back false after four 502s.
TEST_F(MonthFetchTest, FetchMonthUsesFourAttemptsAndNoLabel) {
    for (int i = 0; i < 4; ++i)
        service.enqueue(JULY_PATH, ImitationAnswer::text("x", 502));
    auto [payload, limited] =
        clock->run([&] { return fetcher.fetchMonth("232447", Day(2025, 7, 9), stop, log); });
    EXPECT_FALSE(payload);
    EXPECT_FALSE(limited);
    EXPECT_EQ(service.requestCount(), 4u);
    EXPECT_EQ(messages.back(), "Gave up on 2025-07 after 4 tries this check.");
    EXPECT_EQ(service.lastRequest()->query, JULY_QUERY);
}

// No value means the header is absent or unusable, which differs from 0, the reading for a date
// already past. Signs and fractions are accepted but negative, infinite and suffixed numbers are
// not. These responses carry no Date, so the date form is measured from the passed time.
TEST_F(MonthFetchTest, RetryAfterReading) {
    auto with = [](std::vector<std::pair<std::string, std::string>> headers) {
        return std::optional<HTTPResponse>(HTTPResponse{429, std::move(headers)});
    };
    const double now = 1'700'000'000;
    EXPECT_FALSE(retryAfterSeconds(std::nullopt, now));
    EXPECT_FALSE(retryAfterSeconds(with({}), now));
    EXPECT_FALSE(retryAfterSeconds(with({{"Retry-After", " \t"}}), now));
    EXPECT_FALSE(retryAfterSeconds(with({{"Retry-After", "-5"}}), now));
    EXPECT_FALSE(retryAfterSeconds(with({{"Retry-After", "inf"}}), now));
    EXPECT_FALSE(retryAfterSeconds(with({{"Retry-After", "12s"}}), now));
    EXPECT_EQ(retryAfterSeconds(with({{"retry-after", "+12.5"}}), now), 12.5);
    EXPECT_EQ(retryAfterSeconds(with({{"Retry-After", imitationHttpDate(now + 45)}}), now), 45);
    EXPECT_EQ(retryAfterSeconds(with({{"Retry-After", imitationHttpDate(now - 45)}}), now), 0);
    EXPECT_EQ(retryAfterSeconds(with({{"Retry-After", "86401"}}), now), 86400);

    // Asks only whether the header has something in it, not whether it can be read. "soon"
    // therefore counts as present although it gives no seconds, which leads to the 20 s pause
    // without a second question.
    EXPECT_FALSE(hasRetryAfter(std::nullopt));
    EXPECT_FALSE(hasRetryAfter(with({{"Date", "x"}})));
    EXPECT_FALSE(hasRetryAfter(with({{"Retry-After", " \t "}})));
    EXPECT_TRUE(hasRetryAfter(with({{"RETRY-AFTER", "soon"}})));
}

// The name comes from the nested campground object, or from the outer one when campground is not
// an object. A facility_name that is empty or not a string gives way to name, but one of spaces
// only does not, and trims to no name at all. An unreadable page or a 404 gives neither name nor
// error, while a 500 is an error.
TEST_F(MonthFetchTest, CampgroundLookup) {
    struct Case {
        ImitationAnswer answer;
        std::optional<std::string> name;
        std::optional<RecGovError> error;
    };
    const Case cases[] = {
        {ImitationAnswer::json(R"({"campground":{"facility_name":"  Upper Pines\n"}})"),
         "Upper Pines", std::nullopt},
        {ImitationAnswer::json(R"({"facility_name":"North Pines"})"), "North Pines", std::nullopt},
        {ImitationAnswer::json(R"({"facility_name":"   ","name":"Lower Pines"})"), std::nullopt,
         std::nullopt},
        {ImitationAnswer::json(R"({"facility_name":"","name":"Lower Pines"})"), "Lower Pines",
         std::nullopt},
        {ImitationAnswer::json(R"({"facility_name":42,"name":"Wawona"})"), "Wawona", std::nullopt},
        {ImitationAnswer::json(R"({"campground":"x","name":"Outer"})"), "Outer", std::nullopt},
        {ImitationAnswer::text("<html>", 200), std::nullopt, std::nullopt},
        {ImitationAnswer::json("{}", 404), std::nullopt, std::nullopt},
        {ImitationAnswer::json("{}", 500), std::nullopt, RecGovError::http(500)},
    };
    const std::string path = "/api/camps/campgrounds/232447";
    for (const Case& c : cases) {
        service.enqueue(path, c.answer);
        auto result = clock->run([&] {
            return RecGovFetcher::lookupCampgroundName("232447", *limiter, *fetcher.session());
        });
        EXPECT_EQ(result.name, c.name) << c.answer.body;
        EXPECT_EQ(result.error, c.error) << c.answer.body;
    }
    EXPECT_EQ(service.lastRequest()->target, path);
    EXPECT_EQ(service.lastRequest()->headersWithoutHost().size(), 3u);

    // Unlike a month, a lookup has no breaker unit of its own: a single 429 puts the shared
    // limiter on a 20 s cooldown.
    service.enqueue(path, ImitationAnswer::json("{}", 429));
    auto refused = clock->run([&] {
        return RecGovFetcher::lookupCampgroundName("232447", *limiter, *fetcher.session());
    });
    EXPECT_EQ(refused.error, RecGovError::http(429));
    clock->run([&] { EXPECT_DOUBLE_EQ(limiter->coolingDown(), 20); });

    service.enqueue("/api/camps/campgrounds/12+34", ImitationAnswer::json(R"({"name":"Spaced"})"));
    auto spaced = clock->run(
        [&] { return RecGovFetcher::lookupCampgroundName("12 34", *limiter, *fetcher.session()); });
    EXPECT_EQ(spaced.name, "Spaced");

    // Kept last because it replaces the working origin for the rest of the test. The address fails
    // before any exchange, so the error is a transport one and not an HTTP status.
    pointOriginAt("::no address::");
    auto bad = clock->run([&] {
        return RecGovFetcher::lookupCampgroundName("232447", *limiter, *fetcher.session());
    });
    EXPECT_EQ(bad.error, RecGovError::transport("bad campground id"));
}

// Stands in for the watch and keeps each line with its kind, so the test can check both.
struct RecordingWatch : MonitorPushOnly {
    std::vector<std::pair<std::string, LogKind>> lines;
    void pushOnly(const std::string& text, LogKind kind) override {
        lines.emplace_back(text, kind);
    }
};

TEST(MonitorActivitySinkTest, HandsLinesToTheWatchAsActivityUntilItIsGone) {
    auto watch = std::make_shared<RecordingWatch>();
    auto sink = monitorActivitySink(watch);
    sink("first");
    EXPECT_EQ(watch->lines,
              (std::vector<std::pair<std::string, LogKind>>{{"first", LogKind::activity}}));
    std::weak_ptr<RecordingWatch> weak = watch;
    // Drops the only owning reference outside the sink. Had the sink captured a shared_ptr, the
    // weak one would not expire here and the watch would live as long as its log.
    watch.reset();
    EXPECT_TRUE(weak.expired());  // the sink does not keep the watch alive
    sink("dropped");              // and does nothing once it is gone
}

}  // namespace
}  // namespace tarnbell
