#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/day.h"
#include "core/base/json_value.h"
#include "core/base/locks.h"
#include "core/model/availability_fetcher.h"
#include "core/service/http_response.h"
#include "core/service/month_availability.h"
#include "core/service/rate_limiter.h"
#include "core/service/rec_gov_error.h"
#include "core/service/rec_gov_session.h"
#include "core/service/response_metadata.h"

namespace tarnbell {

// The attempt count that fetch() and fetchMonth() give the attempt loop.
inline constexpr int MAX_RETRIES = 4;
// Retry delays before jitter: 5 s, doubling per failed attempt, at most 300 s.
inline constexpr double BACKOFF_BASE_SECONDS = 5;
inline constexpr double BACKOFF_MAX_SECONDS = 300;
// Unexplained refusals per fetch that are answered by asking once more, and the pause before.
inline constexpr int SOFT_REFUSAL_RETRIES = 1;
inline constexpr double SOFT_REFUSAL_DELAY_SECONDS = 0.4;
// The longest pause a Retry-After is believed for: one bad header must not silence a month
// until restart.
inline constexpr double RETRY_AFTER_LIMIT_SECONDS = 86400;

// Where the month fetch's messages go: whole sentences, called on the fetching thread.
using RecGovLog = std::function<void(const std::string&)>;

// The outcome of one month fetch.
struct RecGovDetailedMonthResult {
    std::optional<MonthAvailability> payload;        // the month's open nights when usable
    bool wasLimited = false;                         // the service refused or rationed a request
    std::optional<RecGovResponseMetadata> metadata;  // the last request's facts
    std::vector<RecGovResponseMetadata> attempts;    // every request's facts, in order
};

RecGovDetailedMonthResult makeDetailedResult(std::optional<MonthAvailability> payload,
                                             bool wasLimited,
                                             std::vector<RecGovResponseMetadata> attempts);

// A campground lookup: the name, none (no such campground, or no usable name in the answer),
// or the error that made the request fail.
struct CampgroundLookupResult {
    std::optional<std::string> name;
    std::optional<RecGovError> error;
};

// The reservation service's availability client. One per watch, on the shared rate limiter.
class RecGovFetcher : public AvailabilityFetcher {
  public:
    // On its own session (which it invalidates when released).
    explicit RecGovFetcher(std::shared_ptr<RateLimiter> limiter,
                           RecGovSession::Options sessionOptions = {});
    // On a session given by the caller, left alone when released.
    RecGovFetcher(std::shared_ptr<RateLimiter> limiter, std::shared_ptr<RecGovSession> session);
    ~RecGovFetcher() override;
    RecGovFetcher(const RecGovFetcher&) = delete;
    RecGovFetcher& operator=(const RecGovFetcher&) = delete;

    // One campground-month with retries, refusal handling and cool-downs; never fails. Every
    // request waits for the limiter first; messages go to `log`. `maxAttempts` below 1 counts
    // as 1. `unitLabel` names the month in the messages about refusals (the month key when
    // absent). `firstPace` is how the first request takes its turn at the limiter; retries are
    // always spaced.
    RecGovDetailedMonthResult fetchMonthDetailed(
        const std::string& campgroundID, const Day& monthStart, Signal& stop, int maxAttempts,
        const std::optional<std::string>& unitLabel, const RecGovLog& log,
        RateLimiter::Pace firstPace = RateLimiter::Pace::spaced);

    // fetchMonthDetailed with MAX_RETRIES attempts and no label: (payload, wasLimited).
    std::pair<std::optional<MonthAvailability>, bool> fetchMonth(const std::string& campgroundID,
                                                                 const Day& monthStart,
                                                                 Signal& stop,
                                                                 const RecGovLog& log);

    // The watch's view: every available night of the month holding `month`, or why not.
    FetchOutcome fetch(const std::string& campground, const std::string& campgroundID,
                       const Day& month, Signal& stop,
                       const std::function<void(const std::string&)>& log) override;

    // The campground's name ("facility_name", else "name") for the campground lookup.
    static CampgroundLookupResult lookupCampgroundName(const std::string& campgroundID,
                                                       RateLimiter& limiter,
                                                       RecGovSession& session);

    const std::shared_ptr<RateLimiter>& limiter() const { return limiter_; }
    const std::shared_ptr<RecGovSession>& session() const { return session_; }
    bool ownsSession() const { return ownsSession_; }

  private:
    std::shared_ptr<RateLimiter> limiter_;
    std::shared_ptr<RecGovSession> session_;
    bool ownsSession_;
};

// The retry delay after failed attempt `attempt` (below 2 counts as 1): the capped exponential
// step min(5 x 2^(n-1), 300) scaled by a uniform factor in [0.5, 1).
double backoffSeconds(int attempt);

// The least pause the service asked for in Retry-After (seconds, or an HTTP date measured from
// the response's Date, else from `now`); none without a usable value. Never more than a day.
std::optional<double> retryAfterSeconds(const std::optional<HTTPResponse>& response, double now);
std::optional<double> retryAfterSeconds(const std::optional<HTTPResponse>& response);
// Whether the response carries a Retry-After with a non-blank value.
bool hasRetryAfter(const std::optional<HTTPResponse>& response);

}  // namespace tarnbell
