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
    if (value == nullptr)
        return nullptr;
    const std::string* text = value->stringValue();
    return text != nullptr && !text->empty() ? text : nullptr;
}

// Nearest whole number, an exact half to the even neighbour, as decimal text.
std::string wholeSecondsText(double seconds) {
    if (!std::isfinite(seconds)) {
        return "0";
    }
    double whole = std::floor(seconds);
    double fraction = seconds - whole;
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(whole, 2.0) != 0)) {
        whole += 1;
    }
    return std::to_string(static_cast<long long>(whole));
}

std::string oneDecimalText(double value) {
    char buffer[64];
    auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
    return ec == std::errc() ? std::string(buffer, end) : std::string("0.0");
}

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
    if (!attempts.empty()) {
        result.metadata = attempts.back();
    }
    result.attempts = std::move(attempts);
    return result;
}

RecGovFetcher::RecGovFetcher(std::shared_ptr<RateLimiter> limiter,
                             RecGovSession::Options sessionOptions)
    : limiter_(std::move(limiter)),
      session_(RecGovSession::make(std::move(sessionOptions))),
      ownsSession_(true) {}

RecGovFetcher::RecGovFetcher(std::shared_ptr<RateLimiter> limiter,
                             std::shared_ptr<RecGovSession> session)
    : limiter_(std::move(limiter)), session_(std::move(session)), ownsSession_(false) {}

RecGovFetcher::~RecGovFetcher() {
    if (ownsSession_ && session_) {
        session_->invalidateAndCancel();
    }
}

double backoffSeconds(int attempt) {
    int n = std::max(attempt, 1);
    // 5 x 2^(n-1) passes the 300 s cap from n = 7 on; stop doubling long before overflow.
    double capped = BACKOFF_BASE_SECONDS * std::ldexp(1.0, std::min(n - 1, 30));
    capped = std::min(capped, BACKOFF_MAX_SECONDS);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    return capped * (0.5 + 0.5 * unit(randomEngine()));
}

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
        double base = now;
        if (auto date = CacheHeaders::parseHTTPDate(response->header("Date"))) {
            base = *date;
        }
        seconds = std::max(0.0, *at - base);
    }
    if (seconds && !(*seconds <= RETRY_AFTER_LIMIT_SECONDS)) {
        seconds = RETRY_AFTER_LIMIT_SECONDS;
    }
    return seconds;
}

std::optional<double> retryAfterSeconds(const std::optional<HTTPResponse>& response) {
    return retryAfterSeconds(response, Clock::now());
}

bool hasRetryAfter(const std::optional<HTTPResponse>& response) {
    if (!response) {
        return false;
    }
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

RecGovDetailedMonthResult RecGovFetcher::fetchMonthDetailed(
    const std::string& campgroundID, const Day& monthStart, Signal& stop, int maxAttempts,
    const std::optional<std::string>& unitLabel, const RecGovLog& log,
    RateLimiter::Pace firstPace) {
    const std::string monthKey = monthStart.monthKey();
    const std::string label = unitLabel.value_or(monthKey);
    auto write = [&log](const std::string& line) {
        if (log)
            log(line);
    };
    bool wasLimited = false;
    std::vector<RecGovResponseMetadata> attempts;
    auto finish = [&](std::optional<MonthAvailability> payload = std::nullopt) {
        return makeDetailedResult(std::move(payload), wasLimited, std::move(attempts));
    };

    auto address = buildMonthURL(campgroundID, monthStart);
    if (!address) {
        write("Unexpected error 0 on " + monthKey + " (bad campground id); skipping this check.");
        return finish();
    }

    int budget = std::max(maxAttempts, 1);
    int softRefusalsUsed = 0;
    int n = 0;
    auto giveUp = [&] {
        write("Gave up on " + monthKey + " after " + std::to_string(n) + " " +
              (n == 1 ? "try" : "tries") + " this check.");
        return finish();
    };

    for (;;) {
        // One attempt.
        if (stop.isSet())
            return finish();
        limiter_->acquire(&stop, n == 0 ? firstPace : RateLimiter::Pace::spaced);
        if (stop.isSet())
            return finish();
        n += 1;
        HTTPExchange exchanged = session_->exchange(*address, AVAILABILITY_TIMEOUT_SECONDS, &stop);

        if (const RecGovError* error = exchanged.error()) {
            attempts.push_back(exchanged.metadata);
            // A stop that cut the request short ends the fetch quietly.
            if (stop.isSet())
                return finish();
            if (n >= budget) {
                write("Connection problem on " + monthKey + " (" + error->description() +
                      "); not retrying this check.");
                return giveUp();
            }
            double delay = backoffSeconds(n);
            write("Connection problem on " + monthKey + " (" + error->description() +
                  "); retrying in " + wholeSecondsText(delay) + "s.");
            if (Clock::wait(stop, delay))
                return finish();
            continue;
        }

        const HTTPReply& reply = *exchanged.reply();
        const int status = reply.status;
        bool softRefusal = false;
        if (status == 429 && softRefusalsUsed < SOFT_REFUSAL_RETRIES &&
            !hasRetryAfter(reply.response)) {
            budget += 1;
            softRefusalsUsed += 1;
            softRefusal = true;
        }

        if (status >= 200 && status <= 299) {
            // Read straight into the month's open nights: none unless it is a usable month.
            std::optional<MonthAvailability> month = MonthAvailability::read(reply.data);
            if (month) {
                RecGovResponseMetadata facts = exchanged.metadata;
                facts.bodyDigest = RecCachePayload::sha256(reply.data);
                facts.generationID = "sha256:" + *facts.bodyDigest;
                attempts.push_back(std::move(facts));
                limiter_->noteSuccess();
                return finish(std::move(month));
            }
            attempts.push_back(exchanged.metadata);
            if (n >= budget)
                return giveUp();
            double delay = backoffSeconds(n);
            write("Connection problem on " + monthKey +
                  " (unreadable availability response); retrying in " + wholeSecondsText(delay) +
                  "s.");
            if (Clock::wait(stop, delay))
                return finish();
        } else {
            attempts.push_back(exchanged.metadata);
            if (status == 429) {
                wasLimited = true;
                if (softRefusal) {
                    write("Recreation.gov shed " + label +
                          " without saying for how long. Asking once more in " +
                          oneDecimalText(SOFT_REFUSAL_DELAY_SECONDS) +
                          "s before standing that month down \u2014 a single refusal has never "
                          "been evidence of anything.");
                    if (Clock::wait(stop, SOFT_REFUSAL_DELAY_SECONDS))
                        return finish();
                } else {
                    double minimum = retryAfterSeconds(reply.response, Clock::now()).value_or(0);
                    auto breaker = UnitBreakers::rec();
                    RecCacheUnit unit(campgroundID, monthKey);
                    auto seconds = breaker->trip(unit, Clock::now(), minimum);
                    int paused = breaker->openCount(Clock::now());
                    if (paused < UnitBreaker::broadStandDownUnits) {
                        write("Recreation.gov is too busy to serve " + label +
                              " right now (it asked us to retry). Pausing just that month about " +
                              std::to_string(seconds) +
                              "s \u2014 every other month keeps checking.");
                    } else {
                        int limiterSeconds = limiter_->trip();
                        paused = breaker->openCount(Clock::now());
                        write("Recreation.gov refused " + label + " \u2014 and " +
                              std::to_string(paused) +
                              " months are blocked at once, wider than one busy month. Standing "
                              "the whole watch down about " +
                              std::to_string(limiterSeconds) + "s.");
                    }
                    return finish();
                }
            } else if (status >= 500 && status <= 599) {
                if (n >= budget)
                    return giveUp();
                double delay = backoffSeconds(n);
                write("Server error " + std::to_string(status) + " on " + monthKey +
                      "; retrying in " + wholeSecondsText(delay) + "s.");
                if (Clock::wait(stop, delay))
                    return finish();
            } else {
                std::string detail = httpErrorDetail(std::string_view(reply.data));
                std::string detailPart = detail.empty() ? "" : " (" + detail + ")";
                if (status == 403 || status == 404) {
                    write("Recreation.gov won't answer " + monthKey + detailPart +
                          " right now; not retrying. If this keeps happening, the site may be "
                          "refusing automated checks for it.");
                } else {
                    write("Unexpected error " + std::to_string(status) + " on " + monthKey +
                          detailPart + "; skipping this check.");
                }
                return finish();
            }
        }

        // Next attempt, while the budget lasts.
        if (n >= budget)
            return giveUp();
    }
}

std::pair<std::optional<MonthAvailability>, bool> RecGovFetcher::fetchMonth(
    const std::string& campgroundID, const Day& monthStart, Signal& stop, const RecGovLog& log) {
    auto result =
        fetchMonthDetailed(campgroundID, monthStart, stop, MAX_RETRIES, std::nullopt, log);
    return {std::move(result.payload), result.wasLimited};
}

FetchOutcome RecGovFetcher::fetch(const std::string& campground, const std::string& campgroundID,
                                  const Day& month, Signal& stop,
                                  const std::function<void(const std::string&)>& log) {
    const Day monthStart(month.year, month.month, 1);
    auto result =
        fetchMonthDetailed(campgroundID, monthStart, stop, MAX_RETRIES, std::nullopt, log);
    if (!result.payload) {
        return result.wasLimited ? FetchOutcome::unknown("blocked", true)
                                 : FetchOutcome::unknown("failed", false);
    }
    return FetchOutcome::answered(result.payload->openings(campground, campgroundID),
                                  result.payload->sitesSeen);
}

CampgroundLookupResult RecGovFetcher::lookupCampgroundName(const std::string& campgroundID,
                                                           RateLimiter& limiter,
                                                           RecGovSession& session) {
    std::string address =
        serviceOrigin() + "/api/camps/campgrounds/" + percentEncodePlus(campgroundID);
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
        limiter.trip();
        return {std::nullopt, RecGovError::http(429)};
    }
    if (reply.status == 404) {
        return {};
    }
    if (reply.status < 200 || reply.status > 299) {
        return {std::nullopt, RecGovError::http(reply.status)};
    }
    auto document = readJSON(reply.data);
    const JSONValue* record = document && document->objectPairs() ? &*document : nullptr;
    if (record == nullptr) {
        return {};
    }
    if (const JSONValue* inner = record->find("campground"); inner && inner->objectPairs()) {
        record = inner;
    }
    const std::string* name = nonEmptyString(record->find("facility_name"));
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
    limiter.noteSuccess();
    return {std::move(trimmed), std::nullopt};
}

}  // namespace tarnbell
