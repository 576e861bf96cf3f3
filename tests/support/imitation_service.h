#pragma once

// An imitation of the reservation service for tests: a real HTTP/1.1 server on 127.0.0.1 (an
// ephemeral port) that answers as a test scripts it, with the header set of the real edge, plain or
// gzip bodies, stalls, drips and broken bodies, and records every request it receives.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/gzip_writer.h"
#include "tests/support/hang_limit.h"

namespace tarnbell {

// One request as the imitation received it.
struct ImitationRequest {
    std::string method;       // "GET"
    std::string target;       // the request target exactly as sent, query included
    std::string path;         // the target up to "?", still percent-encoded
    std::string query;        // the text after "?", still percent-encoded; empty without one
    std::string version;      // "HTTP/1.1"
    std::string requestLine;  // method, target and version joined by single spaces
    // The request's header fields as sent (names in the client's spelling), in name order;
    // the connection-level Host field included.
    std::vector<std::pair<std::string, std::string>> headers;
    double receivedAt = 0;  // the imitation's time source when the request arrived

    // The value of a header field, names compared without regard to case; none when absent.
    std::optional<std::string> header(std::string_view name) const;
    // Every field but Host, for "exactly these headers" checks.
    std::vector<std::pair<std::string, std::string>> headersWithoutHost() const;
};

// How long a stall lasts when the test means "until released": stalls always end early on
// `ImitationService::releaseStalls()` and when the imitation stops.
inline constexpr std::chrono::milliseconds STALL_UNTIL_RELEASED = std::chrono::hours(1);

// One scripted answer. The body is sent exactly as given (gzip it with `gzip()` or build it with
// `gzipJson`); the head carries the status line and `headers`, plus Content-Length (the body size
// unless `contentLength` says otherwise) and Content-Type (taken from `headers` when present, else
// "application/json; charset=utf-8"). The HTTP library writes the fields in name order and adds
// "Connection: close" (one request per connection). An empty body cannot stall after its head.
struct ImitationAnswer {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // Content-Length to declare instead of the body size (a lie in either direction). When it is
    // larger than what is sent, the connection is closed after the last byte sent.
    std::optional<std::uint64_t> contentLength;
    // Send only this many body bytes, then close the connection: a body cut short.
    std::optional<std::size_t> sendBytes;

    std::chrono::milliseconds stallBeforeHead{0};  // wait before anything is sent
    std::chrono::milliseconds stallAfterHead{0};   // wait between the head and the first body byte
    // A slow drip: the body goes out `dripBytes` at a time with `dripInterval` between pieces.
    std::size_t dripBytes = 0;
    std::chrono::milliseconds dripInterval{0};

    // Builders for the usual shapes.
    static ImitationAnswer json(std::string body, int status = 200);
    static ImitationAnswer gzipJson(std::string_view body, const GzipShape& shape = {},
                                    int status = 200);
    static ImitationAnswer text(std::string body, int status,
                                std::string contentType = "text/html");
    static ImitationAnswer empty(int status);

    // Chainable edits.
    ImitationAnswer& header(std::string name, std::string value);  // appends (or replaces) a field
    ImitationAnswer& withoutHeader(std::string_view name);
    ImitationAnswer& gzip(const GzipShape& shape = {});  // gzips the body, adds Content-Encoding
    ImitationAnswer& date(double secondsSince1970);      // Date in the HTTP form, whole seconds
    ImitationAnswer& age(std::string value);
    ImitationAnswer& xCache(std::string value);  // e.g. "Hit from cloudfront"
    ImitationAnswer& pop(std::string value);     // X-Amz-Cf-Pop, e.g. "DEN52-P2"
    ImitationAnswer& retryAfter(std::string value);
    ImitationAnswer& contentEncoding(std::string value);
    ImitationAnswer& cutAfter(std::size_t bytes);         // sendBytes
    ImitationAnswer& declareLength(std::uint64_t bytes);  // contentLength
    ImitationAnswer& stallHead(std::chrono::milliseconds d);
    ImitationAnswer& stallBody(std::chrono::milliseconds d);
    ImitationAnswer& drip(std::size_t bytes, std::chrono::milliseconds interval);

    std::optional<std::string> headerValue(std::string_view name) const;
};

// Seconds since 1970 as an HTTP date ("Sat, 22 Apr 2023 17:57:54 GMT"), fraction dropped.
std::string imitationHttpDate(double secondsSince1970);

using ImitationHandler = std::function<ImitationAnswer(const ImitationRequest&)>;
using ImitationTimeSource = std::function<double()>;

// The edge cache in front of the service's origin: each path is served from a cached copy that is
// replaced every `lifetimeSeconds`. A copy's Date is the moment it left the origin and its Age
// counts up from there, as the real edge does (about 15 s for month documents).
class ImitationEdgeCache {
  public:
    enum class Timing {
        // The origin changes at epoch + k * lifetime for every whole k, whether or not anyone
        // asks; other clients bring each change to the edge a birth delay later, and the copy is
        // born then. Until it is, the previous copy is served. Every answer is a hit whose Age
        // counts from its copy's birth.
        grid,
        // The edge's own way: the first request after a copy expired is a miss ("Miss from
        // cloudfront", no Age, Date = now) that starts a new copy; later requests within its
        // lifetime are hits with the copy's Date and Age counting up.
        onDemand,
    };

    struct Options {
        double lifetimeSeconds = 15;
        double epoch = 0;  // grid timing: when the origin made generation 0
        Timing timing = Timing::grid;
        std::string pop = "DEN52-P2";
        // Grid timing: each copy is born this long after its change at the origin, drawn anew
        // for every generation and path from [low, high] (none when both are 0).
        double birthDelayLowSeconds = 0;
        double birthDelayHighSeconds = 0;
        // Grid timing: every path gets its own phase within a lifetime (drawn from the path and
        // the seed) added to the epoch, as each of the service's campground-months has its own.
        bool phasePerPath = false;
        std::uint64_t seed = 1;
        // Grid timing: how a copy's Age counts. From its birth (floor(now - birth)), or in whole
        // seconds of the edge's clock from its Date (floor(now) - floor(birth)): a birth late in
        // its second then shows Age 1 a moment later. The two agree for births on the second.
        enum class AgeCount { fromBirth, fromDateSecond };
        AgeCount ageCount = AgeCount::fromBirth;
    };

    // The copy of one path served at one moment (grid timing).
    struct Served {
        std::uint64_t generation = 0;
        double changedAt = 0;  // the origin's change that made it
        double bornAt = 0;     // its birth at the edge
    };

    // `origin` answers for one generation of one path; it is asked once per generation and path
    // and its answer is reused for every request that generation serves.
    using Origin =
        std::function<ImitationAnswer(std::uint64_t generation, const ImitationRequest&)>;

    ImitationEdgeCache(ImitationTimeSource now, Origin origin, Options options);
    ImitationEdgeCache(ImitationTimeSource now, Origin origin);

    ImitationAnswer answer(const ImitationRequest& request);
    // The same, telling which copy was served (grid timing: the generation and its moments).
    ImitationAnswer answer(const ImitationRequest& request, Served& served);
    // A handler for `ImitationService::onPath` and friends; keeps this cache alive.
    static ImitationHandler handler(std::shared_ptr<ImitationEdgeCache> cache);

    // The generation the origin holds at time `at`, for a path on the epoch's own phase with no
    // birth delay (grid timing only).
    std::uint64_t gridGeneration(double at) const;
    // Moment the origin made generation `generation`, on the epoch's own phase (grid timing only).
    double gridPublishedAt(std::uint64_t generation) const;
    // The copy of `target` (path and query, as requested) the edge serves at `at` (grid timing).
    Served servedAt(const std::string& target, double at) const;
    // How many times the origin was asked.
    std::size_t originFetches() const;

  private:
    struct Copy {
        std::uint64_t generation = 0;
        double bornAt = 0;
        ImitationAnswer answer;
        bool valid = false;
    };
    ImitationTimeSource now_;
    Origin origin_;
    Options options_;
    mutable std::mutex mutex_;
    std::map<std::string, Copy> copies_;
    std::size_t originFetches_ = 0;
};

class ImitationService {
  public:
    // Starts listening on 127.0.0.1 at an ephemeral port. `now` stamps the recorded requests
    // (wall clock when not given).
    explicit ImitationService(ImitationTimeSource now = {});
    ~ImitationService();
    ImitationService(const ImitationService&) = delete;
    ImitationService& operator=(const ImitationService&) = delete;

    int port() const { return port_; }
    std::string origin() const;  // "http://127.0.0.1:<port>", no trailing slash

    // Scripting. For each request the imitation takes, in this order: the next answer queued for
    // its path, the next answer of the general queue, the handler of its path, the fallback; and
    // without any of them 404 with a small JSON error body. Paths are matched exactly against the
    // request's path (before "?", still percent-encoded).
    void enqueue(ImitationAnswer answer);
    void enqueue(std::string path, ImitationAnswer answer);
    void onPath(std::string path, ImitationHandler handler);
    void setFallback(ImitationHandler handler);

    // Every request received so far, in arrival order.
    std::vector<ImitationRequest> requests() const;
    std::size_t requestCount() const;
    std::optional<ImitationRequest> lastRequest() const;
    // Waits (real time, for synchronising with a client thread) until `count` requests arrived.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds limit =
                                                std::chrono::milliseconds(testing::HANG_MS)) const;
    void clearRequests();

    // Ends every stall of the requests received so far, also those whose stall has not begun
    // yet (a body held after a head already seen); later requests stall normally.
    void releaseStalls();
    // Stops serving; idempotent, also done by the destructor. Stalls end at once.
    void stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int port_ = 0;
};

}  // namespace tarnbell
