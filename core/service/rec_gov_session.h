#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/locks.h"
#include "core/base/version.h"
#include "core/service/http_response.h"
#include "core/service/rec_gov_error.h"
#include "core/service/response_metadata.h"

namespace tarnbell {

// The only request headers the system sends (besides the Host that HTTP itself requires).
inline constexpr std::pair<std::string_view, std::string_view> JSON_HEADERS[] = {
    {"User-Agent", USER_AGENT},
    {"Accept", "application/json"},
    {"Accept-Encoding", "gzip"},
};

// Time-out of a month availability request and of a campground lookup, in seconds.
inline constexpr double AVAILABILITY_TIMEOUT_SECONDS = 8;
inline constexpr double REQUEST_TIMEOUT_SECONDS = 30;
// A stalled exchange is abandoned this long after its time-out.
inline constexpr double EXCHANGE_DEADLINE_MARGIN_SECONDS = 5;
// The most body bytes one response may bring; a month document is about half a megabyte.
inline constexpr std::size_t MAX_RESPONSE_BODY_BYTES = 64 * 1024 * 1024;
// The most bytes of response heads one exchange reads; a real head is about a kilobyte.
inline constexpr std::size_t MAX_RESPONSE_HEAD_BYTES = 256 * 1024;

// A response that arrived: its status, the body bytes exactly as delivered (still gzip when the
// service sent gzip), and its head.
struct HTTPReply {
    int status = 0;
    std::string data;
    std::optional<HTTPResponse> response;
};

// One request's outcome and its recorded facts (bodyDigest and generationID still empty).
struct HTTPExchange {
    std::variant<HTTPReply, RecGovError> result;
    RecGovResponseMetadata metadata;

    const HTTPReply* reply() const { return std::get_if<HTTPReply>(&result); }
    const RecGovError* error() const { return std::get_if<RecGovError>(&result); }
};

// How a session's exchanges are bounded.
struct RecGovSessionOptions {
    // Replaces the time-out every caller asks for; tests shorten it. None keeps theirs.
    std::optional<double> timeoutSeconds;
    double deadlineMarginSeconds = EXCHANGE_DEADLINE_MARGIN_SECONDS;
    std::size_t maxBodyBytes = MAX_RESPONSE_BODY_BYTES;
};

// The HTTP session of the reservation-service client, over libcurl. Each exchange is one
// blocking GET on the calling thread with exactly the JSON_HEADERS, no redirects, TLS verified,
// no content decoding (the body arrives as the server sent it) and two deadlines: the time-out,
// after which a request that has received nothing fails with the client's "Timeout was reached",
// and the time-out plus the margin, after which it is abandoned as "timed out" however much is
// still trickling in. Connections are kept for reuse. Safe to use from several threads at once.
class RecGovSession {
  public:
    using Options = RecGovSessionOptions;

    explicit RecGovSession(Options options);
    RecGovSession() : RecGovSession(Options{}) {}
    ~RecGovSession();
    RecGovSession(const RecGovSession&) = delete;
    RecGovSession& operator=(const RecGovSession&) = delete;

    static std::shared_ptr<RecGovSession> make(Options options = {});
    // The process-wide session that the campground lookup uses.
    static std::shared_ptr<RecGovSession> shared();

    // One GET of `url`. Every status is a success here; the callers judge it. Fails with
    // "timed out" at the hard deadline, "cancelled" when `stop` is set or the session is
    // invalidated meanwhile, "no response" without a response head, "response head too large"
    // beyond MAX_RESPONSE_HEAD_BYTES, or the client's own text.
    HTTPExchange exchange(const std::string& url, double timeoutSeconds, Signal* stop = nullptr);

    // Ends every exchange in flight ("cancelled") and refuses new ones.
    void invalidateAndCancel();
    bool isInvalidated() const { return invalidated_.load(); }

    const Options& options() const { return options_; }

  private:
    struct Channel;

    std::unique_ptr<Channel> takeChannel();
    void returnChannel(std::unique_ptr<Channel> channel);

    const Options options_;
    std::atomic<bool> invalidated_{false};
    std::mutex poolLock_;
    // Idle connections' handles, kept so that the next exchange reuses a warm connection.
    std::vector<std::unique_ptr<Channel>> idle_;
};

}  // namespace tarnbell
