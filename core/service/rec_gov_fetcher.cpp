/*
 * Fetches a campground's open nights for one month, with retries, and looks up campground names. A
 * month fetch loops through waiting for the rate limiter, making the exchange and sorting the
 * answer; the handler for each kind of answer decides whether another attempt follows. Successes
 * and broad refusals are reported back to the shared limiter, while a refusal that stands a month
 * down goes to the breaker first. The metadata of each exchange is kept in order and handed out
 * with the result, and the stop signal can end the work between steps.
 */
#include "core/service/rec_gov_fetcher.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <random>
#include <system_error>

#include "core/base/run_context.h"
#include "core/base/service_origin.h"
#include "core/service/cache_headers.h"
#include "core/service/header_text.h"
#include "core/service/month_document.h"
#include "core/service/rec_cache_observation.h"
#include "core/service/unit_breaker.h"

namespace tarnbell {

namespace {

// The value when it is a non-empty JSON string.
const std::string* nonEmptyString(const JSONValue* value) {
    // Accepts null so that the outcome of a find() can be passed straight in. The returned pointer
    // refers into the JSON value and lasts only as long as its document.
    if (value == nullptr)
        return nullptr;
    const std::string* text = value->stringValue();
    return text != nullptr && !text->empty() ? text : nullptr;
}

// Nearest whole number, an exact half to the even neighbour, as decimal text.
std::string wholeSecondsText(double seconds) {
    // Converting an infinity or NaN to an integer is undefined, so both are turned away before the
    // cast.
    if (!std::isfinite(seconds)) {
        return "0";
    }
    double whole = std::floor(seconds);
    double fraction = seconds - whole;
    // 2.5 stays at 2 because 2 is even, 3.5 goes up to 4, and 2.6 goes up to 3.
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(whole, 2.0) != 0)) {
        whole += 1;
    }
    return std::to_string(static_cast<long long>(whole));
}

// std::to_chars ignores the locale, so the decimal mark is a point everywhere. A value too long
// for the buffer yields "0.0".
std::string oneDecimalText(double value) {
    char buffer[64];
    auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
    return ec == std::errc() ? std::string(buffer, end) : std::string("0.0");
}

// Each thread seeds its own engine on first use, so callers need no lock; the reference must not
// be passed to another thread.
std::mt19937_64& randomEngine() {
    thread_local std::mt19937_64 engine{std::random_device{}()};
    return engine;
}

}  // namespace

RecGovDetailedMonthResult makeDetailedResult(std::optional<MonthAvailability> payload,
                                             bool wasLimited,
                                             std::vector<RecGovResponseMetadata> attempts) {
    RecGovDetailedMonthResult result;
    result.payload = std::move(payload);
    result.wasLimited = wasLimited;
    // The last attempt's metadata is copied out before the vector is moved away below; with no
    // attempts the field keeps its default.
    if (!attempts.empty()) {
        result.metadata = attempts.back();
    }
    result.attempts = std::move(attempts);
    return result;
}

// A session made here belongs to this fetcher, and the destructor shuts it down.
RecGovFetcher::RecGovFetcher(std::shared_ptr<RateLimiter> limiter,
                             RecGovSession::Options sessionOptions)
    : limiter_(std::move(limiter)),
      session_(RecGovSession::make(std::move(sessionOptions))),
      ownsSession_(true) {}

// A session passed in may have other users, so it is marked as not owned and outlives this
// fetcher's destruction untouched.
RecGovFetcher::RecGovFetcher(std::shared_ptr<RateLimiter> limiter,
                             std::shared_ptr<RecGovSession> session)
    : limiter_(std::move(limiter)), session_(std::move(session)), ownsSession_(false) {}

RecGovFetcher::~RecGovFetcher() {
    if (ownsSession_ && session_) {
        session_->invalidateAndCancel();
    }
}

// Doubles the wait per attempt, caps it, then draws from the upper half of that span so that
// several waiters spread out. Attempt 3 gives 5 x 4 = 20 s and so a wait from 10 to 20 s; zero or
// a negative attempt counts as 1.
double backoffSeconds(int attempt) {
    int n = std::max(attempt, 1);
    // 5 x 2^(n-1) passes the 300 s cap from n = 7 on; stop doubling long before overflow.
    double capped = BACKOFF_BASE_SECONDS * std::ldexp(1.0, std::min(n - 1, 30));
    // The cap comes before the random share, so late attempts still vary, between 150 and 300 s.
    capped = std::min(capped, BACKOFF_MAX_SECONDS);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    return capped * (0.5 + 0.5 * unit(randomEngine()));
}

// Reads the header as a number of seconds first and as an HTTP date second. An empty result means
// no usable value, which differs from 0, a wait that has already run out.
std::optional<double> retryAfterSeconds(const std::optional<HTTPResponse>& response, double now) {
    if (!response) {
        return std::nullopt;
    }
    auto header = response->header("Retry-After");
    if (!header) {
        return std::nullopt;
    }
    std::string value = trimmedLossy(*header);
    if (value.empty()) {
        return std::nullopt;
    }
    std::optional<double> seconds;
    if (auto number = strictDouble(value); number && std::isfinite(*number) && *number >= 0) {
        seconds = *number;
    } else if (auto at = CacheHeaders::parseHTTPDate(value)) {
        // A date is measured against the response's own Date where there is one, so a wrong local
        // clock does not distort the wait: a Retry-After 30 s past that Date gives 30 even when
        // this machine runs five minutes fast.
        double base = now;
        if (auto date = CacheHeaders::parseHTTPDate(response->header("Date"))) {
            base = *date;
        }
        seconds = std::max(0.0, *at - base);
    }
    // Written as a negated comparison so that NaN, which fails every ordering, would be limited as
    // well.
    if (seconds && !(*seconds <= RETRY_AFTER_LIMIT_SECONDS)) {
        seconds = RETRY_AFTER_LIMIT_SECONDS;
    }
    return seconds;
}

std::optional<double> retryAfterSeconds(const std::optional<HTTPResponse>& response) {
    return retryAfterSeconds(response, Clock::now());
}

// Tells whether the service named a wait at all, not whether it can be read: text that
// retryAfterSeconds cannot parse still counts here, and the month then stands down with a minimum
// of 0.
bool hasRetryAfter(const std::optional<HTTPResponse>& response) {
    if (!response) {
        return false;
    }
    // Fields repeated under the same spelling collapse to the last one, whereas different
    // capitalisations stay apart and any one with a non-blank value is enough.
    std::map<std::string, std::string> fields;
    for (const auto& [name, value] : response->headers) {
        fields[name] = value;
    }
    for (const auto& [name, value] : fields) {
        if (asciiLower(name) == "retry-after" && !trimSpacesAndTabs(value).empty()) {
            return true;
        }
    }
    return false;
}

namespace {

// One month fetch: its attempts and what they share. Each step after an answer says whether
// another attempt follows.
class MonthFetch {
  public:
    // What a handler tells the loop in run(): go round again, or return what has been gathered.
    enum class Next { attempt, done };

    MonthFetch(RateLimiter& limiter, RecGovSession& session, const std::string& campgroundID,
               const Day& monthStart, Signal& stop, int maxAttempts,
               const std::optional<std::string>& unitLabel, const RecGovLog& log)
        : limiter_(limiter),
          session_(session),
          campgroundID_(campgroundID),
          monthKey_(monthStart.monthKey()),
          label_(unitLabel.value_or(monthKey_)),
          stop_(stop),
          log_(log),
          budget_(std::max(maxAttempts, 1)) {}

    RecGovDetailedMonthResult run(const std::string& address, RateLimiter::Pace firstPace) {
        for (;;) {
            if (stop_.isSet())
                return result();
            // Only the first attempt uses the caller's pace; retries are always spaced. The wait
            // itself can be ended by the stop, hence the second check after it.
            limiter_.acquire(&stop_, tries_ == 0 ? firstPace : RateLimiter::Pace::spaced);
            if (stop_.isSet())
                return result();
            // Counted only once a request is really about to leave, because the back-off and the
            // give-up line both use this number.
            tries_ += 1;
            HTTPExchange exchanged =
                session_.exchange(address, AVAILABILITY_TIMEOUT_SECONDS, &stop_);
            // The pointer refers into the exchange, which stays alive until the handler has
            // finished with it.
            const RecGovError* error = exchanged.error();
            const Next next = error != nullptr ? afterConnectionProblem(exchanged, *error)
                                               : afterReply(exchanged);
            if (next == Next::done)
                return result();
            // Next attempt, while the budget lasts.
            if (tries_ >= budget_) {
                giveUp();
                return result();
            }
        }
    }

    void write(const std::string& line) const {
        if (log_)
            log_(line);
    }

    // Moves the month and the attempts out, so it has to be the last call on the object.
    RecGovDetailedMonthResult result() {
        return makeDetailedResult(std::move(month_), wasLimited_, std::move(attempts_));
    }

  private:
    // These members refer to the caller's objects, so a MonthFetch must not outlive the call that
    // made it.
    RateLimiter& limiter_;
    RecGovSession& session_;
    const std::string& campgroundID_;
    // Must stay declared before label_, whose initialiser falls back to it; members are
    // initialised in declaration order.
    const std::string monthKey_;
    const std::string label_;
    Signal& stop_;
    const RecGovLog& log_;
    // Attempts allowed, at least one. A refusal that names no wait adds one, so asking again does
    // not use up a retry meant for failures.
    int budget_;
    int softRefusalsUsed_ = 0;
    int tries_ = 0;
    std::string lastProblem_;
    // Set by any 429 and not cleared afterwards, so a month that arrives on the second asking is
    // still returned as limited.
    bool wasLimited_ = false;
    std::vector<RecGovResponseMetadata> attempts_;
    std::optional<MonthAvailability> month_;

    // The line names the campground and month (the label) and the last cause, so that a
    // failure can be told from another in the log.
    Next giveUp() {
        // Without a label of its own the month key stands in, and the cause is then left out of
        // the line.
        const bool labelled = label_ != monthKey_;
        write("Gave up on " + label_ + " after " + std::to_string(tries_) + " " +
              (tries_ == 1 ? "try" : "tries") + " this check" +
              (labelled && !lastProblem_.empty() ? " (" + lastProblem_ + ")" : "") + ".");
        return Next::done;
    }

    // Waits before the next attempt; a stop meanwhile ends the fetch.
    Next pause(double seconds) { return Clock::wait(stop_, seconds) ? Next::done : Next::attempt; }

    // Another attempt after the back-off for this one, while the budget lasts.
    Next backOff(const std::string& problem) {
        // Stored before the budget check because giveUp() quotes it.
        lastProblem_ = problem;
        if (tries_ >= budget_)
            return giveUp();
        // Uses the attempt just made: a first failure waits 2.5 to 5 s, a second 5 to 10 s.
        const double delay = backoffSeconds(tries_);
        write(problem + "; retrying in " + wholeSecondsText(delay) + "s.");
        return pause(delay);
    }

    Next afterConnectionProblem(const HTTPExchange& exchanged, const RecGovError& error) {
        // Recorded before the stop check, so even a request that was cut short appears among the
        // attempts.
        attempts_.push_back(exchanged.metadata);
        // A stop that cut the request short ends the fetch quietly.
        if (stop_.isSet())
            return Next::done;
        const std::string problem =
            "Connection problem on " + monthKey_ + " (" + error.description() + ")";
        lastProblem_ = problem;
        // Checked here as well as in backOff() so that the problem itself gets a line before the
        // give-up line, which may omit it.
        if (tries_ >= budget_) {
            write(problem + "; not retrying this check.");
            return giveUp();
        }
        return backOff(problem);
    }

    Next afterReply(const HTTPExchange& exchanged) {
        // Dereferenced without a check: run() comes here only when the exchange holds no error.
        const HTTPReply& reply = *exchanged.reply();
        const int status = reply.status;
        // Successes leave before the metadata is stored, since afterSuccess() adds the body's
        // digest to it first.
        if (status >= 200 && status <= 299)
            return afterSuccess(exchanged, reply);
        attempts_.push_back(exchanged.metadata);
        if (status == 429)
            return afterRefusal(reply);
        if (status >= 500 && status <= 599)
            return backOff("Server error " + std::to_string(status) + " on " + monthKey_);
        // Any other status, redirects and most 4xx codes included, ends the fetch at once,
        // whatever budget remains.
        reportUnanswerable(reply);
        return Next::done;
    }

    Next afterSuccess(const HTTPExchange& exchanged, const HTTPReply& reply) {
        // Read straight into the month's open nights: none unless it is a usable month.
        std::optional<MonthAvailability> month = MonthAvailability::read(reply.data);
        // A 2xx whose body is not a usable month is retried like a broken connection. Its metadata
        // is kept without a digest, and the limiter hears of no success.
        if (!month) {
            attempts_.push_back(exchanged.metadata);
            return backOff("Connection problem on " + monthKey_ +
                           " (unreadable availability response)");
        }
        RecGovResponseMetadata facts = exchanged.metadata;
        // The digest covers the raw bytes of the body, so identical bodies share a generation ID
        // and any changed byte gives a new one.
        facts.bodyDigest = RecCachePayload::sha256(reply.data);
        facts.generationID = "sha256:" + *facts.bodyDigest;
        attempts_.push_back(std::move(facts));
        limiter_.noteSuccess();
        month_ = std::move(month);
        return Next::done;
    }

    // A refusal without a Retry-After is asked once more (it has never been evidence of
    // anything); one that says how long pauses the month, or the watch when many are paused.
    Next afterRefusal(const HTTPReply& reply) {
        wasLimited_ = true;
        if (softRefusalsUsed_ < SOFT_REFUSAL_RETRIES && !hasRetryAfter(reply.response)) {
            // With a budget of 1, a first bare refusal makes it 2, so the loop's check of 1 try
            // against 2 lets the second asking through. Once the soft retries are spent, a bare
            // refusal stands the month down too.
            budget_ += 1;
            softRefusalsUsed_ += 1;
            write("Recreation.gov shed " + label_ +
                  " without saying for how long. Asking once more in " +
                  oneDecimalText(SOFT_REFUSAL_DELAY_SECONDS) +
                  "s before standing that month down \u2014 a single refusal has never "
                  "been evidence of anything.");
            return pause(SOFT_REFUSAL_DELAY_SECONDS);
        }
        standDown(reply);
        return Next::done;
    }

    void standDown(const HTTPReply& reply) {
        // A missing or unreadable wait becomes a minimum of 0, leaving the length of the pause to
        // the breaker.
        double minimum = retryAfterSeconds(reply.response, Clock::now()).value_or(0);
        auto breaker = UnitBreakers::rec();
        RecCacheUnit unit(campgroundID_, monthKey_);
        // Tripped before the count is taken, so that this month can be among the paused ones when
        // the breadth is judged.
        auto seconds = breaker->trip(unit, Clock::now(), minimum);
        int paused = breaker->openCount(Clock::now());
        if (paused < UnitBreaker::BROAD_STAND_DOWN_UNITS) {
            write("Recreation.gov is too busy to serve " + label_ +
                  " right now (it asked us to retry). Pausing just that month about " +
                  std::to_string(seconds) + "s \u2014 every other month keeps checking.");
            return;
        }
        // Reached only when enough months are paused together; the limiter then slows every fetch
        // that shares it, not just this month's.
        int limiterSeconds = limiter_.trip();
        paused = breaker->openCount(Clock::now());
        write("Recreation.gov refused " + label_ + " \u2014 and " + std::to_string(paused) +
              " months are blocked at once, wider than one busy month. Standing "
              "the whole watch down about " +
              std::to_string(limiterSeconds) + "s.");
    }

    void reportUnanswerable(const HTTPReply& reply) const {
        // The service's own explanation is added when the body offers one; otherwise the brackets
        // are dropped altogether.
        std::string detail = httpErrorDetail(std::string_view(reply.data));
        std::string detailPart = detail.empty() ? "" : " (" + detail + ")";
        if (reply.status == 403 || reply.status == 404) {
            write("Recreation.gov won't answer " + monthKey_ + detailPart +
                  " right now; not retrying. If this keeps happening, the site may be "
                  "refusing automated checks for it.");
        } else {
            write("Unexpected error " + std::to_string(reply.status) + " on " + monthKey_ +
                  detailPart + "; skipping this check.");
        }
    }
};

}  // namespace

RecGovDetailedMonthResult RecGovFetcher::fetchMonthDetailed(
    const std::string& campgroundID, const Day& monthStart, Signal& stop, int maxAttempts,
    const std::optional<std::string>& unitLabel, const RecGovLog& log,
    RateLimiter::Pace firstPace) {
    // Built before the address is checked so that a bad id can use its log and its empty result.
    // That path takes no limiter slot and records no attempt.
    MonthFetch fetch(*limiter_, *session_, campgroundID, monthStart, stop, maxAttempts, unitLabel,
                     log);
    auto address = buildMonthURL(campgroundID, monthStart);
    if (!address) {
        fetch.write("Unexpected error 0 on " + monthStart.monthKey() +
                    " (bad campground id); skipping this check.");
        return fetch.result();
    }
    return fetch.run(*address, firstPace);
}

std::pair<std::optional<MonthAvailability>, bool> RecGovFetcher::fetchMonth(
    const std::string& campgroundID, const Day& monthStart, Signal& stop, const RecGovLog& log) {
    auto result =
        fetchMonthDetailed(campgroundID, monthStart, stop, MAX_RETRIES, std::nullopt, log);
    // The attempts and their metadata are dropped here; callers needing them use
    // fetchMonthDetailed.
    return {std::move(result.payload), result.wasLimited};
}

FetchOutcome RecGovFetcher::fetch(const std::string& campground, const std::string& campgroundID,
                                  const Day& month, Signal& stop,
                                  const std::function<void(const std::string&)>& log) {
    // Moved to the first of the month, so any day within it may be passed.
    const Day monthStart(month.year, month.month, 1);
    auto result =
        fetchMonthDetailed(campgroundID, monthStart, stop, MAX_RETRIES, std::nullopt, log);
    // No payload covers spent retries, an unanswerable status, a bad id and a stop alike. Only a
    // 429 somewhere along the way turns "failed" into "blocked".
    if (!result.payload) {
        return result.wasLimited ? FetchOutcome::unknown("blocked", true)
                                 : FetchOutcome::unknown("failed", false);
    }
    return FetchOutcome::answered(result.payload->openings(campground, campgroundID),
                                  result.payload->sitesSeen);
}

// Makes a single attempt with no retry. The result has three forms: a name, an error, or neither,
// which means the service answered but gave no usable name.
CampgroundLookupResult RecGovFetcher::lookupCampgroundName(const std::string& campgroundID,
                                                           RateLimiter& limiter,
                                                           RecGovSession& session) {
    std::string address =
        serviceOrigin() + "/api/camps/campgrounds/" + percentEncodePlus(campgroundID);
    // Checked before acquire() so that an unusable id does not take a slot from real requests.
    if (!isHttpAddress(address)) {
        return {std::nullopt, RecGovError::transport("bad campground id")};
    }
    limiter.acquire();
    HTTPExchange exchanged = session.exchange(address, REQUEST_TIMEOUT_SECONDS);
    if (const RecGovError* error = exchanged.error()) {
        return {std::nullopt, *error};
    }
    const HTTPReply& reply = *exchanged.reply();
    if (reply.status == 429) {
        // A refusal here trips the limiter directly, since there is no month for a breaker to
        // pause on its own.
        limiter.trip();
        return {std::nullopt, RecGovError::http(429)};
    }
    // An unknown campground is an answer rather than a failure, so no error is set.
    if (reply.status == 404) {
        return {};
    }
    if (reply.status < 200 || reply.status > 299) {
        return {std::nullopt, RecGovError::http(reply.status)};
    }
    auto document = readJSON(reply.data);
    // Only a JSON object is accepted. The pointer refers into document, which must live until the
    // name has been copied below.
    const JSONValue* record = document && document->objectPairs() ? &*document : nullptr;
    if (record == nullptr) {
        return {};
    }
    // The fields may sit inside a "campground" object or at the top level; the inner one wins when
    // it is an object.
    if (const JSONValue* inner = record->find("campground"); inner && inner->objectPairs()) {
        record = inner;
    }
    const std::string* name = nonEmptyString(record->find("facility_name"));
    // An empty facility_name counts as absent, so the plainer field gets its turn.
    if (name == nullptr) {
        name = nonEmptyString(record->find("name"));
    }
    if (name == nullptr) {
        return {};
    }
    std::string trimmed = trimmedLossy(*name);
    if (trimmed.empty()) {
        return {};
    }
    // Reported only once a name has been read, so a 200 with an unusable body does not count as a
    // success.
    limiter.noteSuccess();
    return {std::move(trimmed), std::nullopt};
}

}  // namespace tarnbell
