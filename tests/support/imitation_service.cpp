#include "tests/support/imitation_service.h"

#include <httplib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace tarnbell {

namespace {

// Compares ASCII letters without regard to case and other bytes exactly, independent of the
// locale, as HTTP field names need.
bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// Seconds since 1970 with a fraction, the unit that every time in this code uses.
double wallClockNow() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

constexpr std::string_view DEFAULT_CONTENT_TYPE = "application/json; charset=utf-8";

// Fields the HTTP library records on a request for its own use; they were never sent.
bool isLibraryField(std::string_view name) {
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
           name == "LOCAL_PORT";
}

}  // namespace

// ---- ImitationRequest ----

std::optional<std::string> ImitationRequest::header(std::string_view name) const {
    // The first field of that name wins when a request carries several; the name matches in any
    // case.
    for (const auto& [k, v] : headers) {
        if (sameName(k, name)) {
            return v;
        }
    }
    return std::nullopt;
}

// Keeps the order and any duplicates of the remaining fields, so two requests to different ports
// can be compared field by field.
std::vector<std::pair<std::string, std::string>> ImitationRequest::headersWithoutHost() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& field : headers) {
        if (!sameName(field.first, "Host")) {
            out.push_back(field);
        }
    }
    return out;
}

// ---- ImitationAnswer ----

ImitationAnswer ImitationAnswer::json(std::string body, int status) {
    // Sets no Content-Type of its own: serve() supplies the JSON default when the answer has none,
    // which is why text() has to add one.
    ImitationAnswer a;
    a.status = status;
    a.body = std::move(body);
    return a;
}

ImitationAnswer ImitationAnswer::gzipJson(std::string_view body, const GzipShape& shape,
                                          int status) {
    ImitationAnswer a = json(std::string(body), status);
    a.gzip(shape);
    return a;
}

ImitationAnswer ImitationAnswer::text(std::string body, int status, std::string contentType) {
    ImitationAnswer a = json(std::move(body), status);
    a.header("Content-Type", std::move(contentType));
    return a;
}

ImitationAnswer ImitationAnswer::empty(int status) {
    return json(std::string(), status);
}

// Replaces the value in place when the name is present, whatever its case, and appends otherwise.
// Repeated calls therefore leave one field, and calls can be chained on the same answer.
ImitationAnswer& ImitationAnswer::header(std::string name, std::string value) {
    for (auto& field : headers) {
        if (sameName(field.first, name)) {
            field.second = std::move(value);
            return *this;
        }
    }
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

ImitationAnswer& ImitationAnswer::withoutHeader(std::string_view name) {
    // Removes every field of that name, unlike header(), which changes the first match.
    std::erase_if(headers, [&](const auto& field) { return sameName(field.first, name); });
    return *this;
}

ImitationAnswer& ImitationAnswer::gzip(const GzipShape& shape) {
    // Compresses the body as it stands now, so the body must be set first, and a second call would
    // compress it again. The length serve() declares by default is then the compressed size.
    body = gzipBytes(body, shape);
    return header("Content-Encoding", "gzip");
}

ImitationAnswer& ImitationAnswer::date(double secondsSince1970) {
    return header("Date", imitationHttpDate(secondsSince1970));
}

ImitationAnswer& ImitationAnswer::age(std::string value) {
    return header("Age", std::move(value));
}

ImitationAnswer& ImitationAnswer::xCache(std::string value) {
    return header("X-Cache", std::move(value));
}

ImitationAnswer& ImitationAnswer::pop(std::string value) {
    return header("X-Amz-Cf-Pop", std::move(value));
}

ImitationAnswer& ImitationAnswer::retryAfter(std::string value) {
    return header("Retry-After", std::move(value));
}

ImitationAnswer& ImitationAnswer::contentEncoding(std::string value) {
    // Changes the label and leaves the body bytes alone, so a test can announce an encoding that
    // the body does not have; gzip() does both.
    return header("Content-Encoding", std::move(value));
}

ImitationAnswer& ImitationAnswer::cutAfter(std::size_t bytes) {
    // Limits what is sent without lowering the declared length. A 100-byte body cut after 40 is
    // still announced as 100, and the client sees the connection end early.
    sendBytes = bytes;
    return *this;
}

ImitationAnswer& ImitationAnswer::declareLength(std::uint64_t bytes) {
    // Overrides both the body size and any Content-Length field in the answer's headers. Declaring
    // more than the body holds makes the response end short; declaring less trims it.
    contentLength = bytes;
    return *this;
}

ImitationAnswer& ImitationAnswer::stallHead(std::chrono::milliseconds d) {
    // The pause comes before the status line goes out, so the client sees nothing at all
    // meanwhile; stallBody() pauses once the head can be sent.
    stallBeforeHead = d;
    return *this;
}

ImitationAnswer& ImitationAnswer::stallBody(std::chrono::milliseconds d) {
    stallAfterHead = d;
    return *this;
}

ImitationAnswer& ImitationAnswer::drip(std::size_t bytes, std::chrono::milliseconds interval) {
    // A byte count of 0 turns dripping off and the body goes out in one write.
    dripBytes = bytes;
    dripInterval = interval;
    return *this;
}

std::optional<std::string> ImitationAnswer::headerValue(std::string_view name) const {
    for (const auto& [k, v] : headers) {
        if (sameName(k, name)) {
            return v;
        }
    }
    return std::nullopt;
}

// ---- HTTP date ----

std::string imitationHttpDate(double secondsSince1970) {
    // English names are fixed here because HTTP dates need them whatever the locale is.
    static constexpr std::array<const char*, 7> DAYS = {"Sun", "Mon", "Tue", "Wed",
                                                        "Thu", "Fri", "Sat"};
    static constexpr std::array<const char*, 12> MONTHS = {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Rounds down, not toward zero, so times before 1970 also fall into the second that contains
    // them.
    const auto total = static_cast<long long>(std::floor(secondsSince1970));
    long long days = total / 86400;
    long long rem = total % 86400;
    // Division truncates toward zero, so a negative time needs one day borrowed. For -1, days 0
    // and rem -1 become days -1 and rem 86399, which is 23:59:59 on 31 December 1969.
    if (rem < 0) {
        rem += 86400;
        days -= 1;
    }
    // The 11 is Thursday's index 4 plus 7, which keeps the sum positive for negative days: day 0
    // gives 4 (Thu) and day -1 gives 10 % 7 = 3 (Wed).
    const int weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    // Civil date from a day count (proleptic Gregorian).
    long long z = days + 719468;
    // Years are counted from 1 March of year 0, so the leap day falls at the end of a year. An era
    // is 400 years or 146097 days, and the subtraction makes the division round down for negative
    // z.
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    // Takes the leap days out of the day count before dividing by 365. For 1970-01-01, z is
    // 719468, era 4 and doe 135080, which gives yoe 369 and so the March-based year 1969.
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long year = yoe + era * 400;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Month index from March = 0, using the 153 days in each five-month run. Continuing the
    // example, doy 306 gives mp 10, day 1 and month 1.
    const long long mp = (5 * doy + 2) / 153;
    const long long day = doy - (153 * mp + 2) / 5 + 1;
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year before, so 1969 becomes 1970 in the
    // example.
    if (month <= 2) {
        year += 1;
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02lld %s %04lld %02lld:%02lld:%02lld GMT", DAYS[weekday],
                  day, MONTHS[month - 1], year, rem / 3600, (rem / 60) % 60, rem % 60);
    return buf;
}

// ---- ImitationEdgeCache ----

ImitationEdgeCache::ImitationEdgeCache(ImitationTimeSource now, Origin origin, Options options)
    : now_(std::move(now)), origin_(std::move(origin)), options_(std::move(options)) {
    // Written as a negated test so that NaN is replaced too, along with zero and negative values.
    // Later code divides by the lifetime.
    if (!(options_.lifetimeSeconds > 0)) {
        options_.lifetimeSeconds = 15;
    }
}

ImitationEdgeCache::ImitationEdgeCache(ImitationTimeSource now, Origin origin)
    : ImitationEdgeCache(std::move(now), std::move(origin), Options{}) {}

// Number of whole lifetimes since the epoch, with 0 for earlier times. With a lifetime of 15, 31
// seconds after the epoch is generation 2, which gridPublishedAt() puts at 30 seconds. Neither
// method applies the phase or the delay that servedAt() adds per target.
std::uint64_t ImitationEdgeCache::gridGeneration(double at) const {
    const double k = std::floor((at - options_.epoch) / options_.lifetimeSeconds);
    return k > 0 ? static_cast<std::uint64_t>(k) : 0;
}

double ImitationEdgeCache::gridPublishedAt(std::uint64_t generation) const {
    return options_.epoch + static_cast<double>(generation) * options_.lifetimeSeconds;
}

namespace {

// A draw in [0, 1) fixed by its inputs, so that every request sees the same phases and delays.
double fixedDraw(std::uint64_t a, std::uint64_t b) {
    // Mixes both inputs with shifts and multiplications that wrap around at 64 bits, as unsigned
    // arithmetic does.
    std::uint64_t x = a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    x ^= x >> 31;
    // Keeps the top 53 bits, as many as a double holds exactly, and scales them by 2^-53, so the
    // result cannot round up to 1.
    return static_cast<double>(x >> 11) * 0x1.0p-53;
}

// Hashes the text byte by byte, starting from the seed, so the same target and seed give the same
// key in each run. The unsigned char keeps bytes above 127 from being sign-extended.
std::uint64_t textKey(const std::string& text, std::uint64_t seed) {
    std::uint64_t h = 1469598103934665603ULL ^ seed;
    for (const unsigned char c : text) {
        h = (h ^ c) * 1099511628211ULL;
    }
    return h;
}

}  // namespace

// Works out which generation the edge holds for a target at a given time, from the options alone
// and without touching the stored copies. A test can therefore predict what answer() will serve on
// the grid.
ImitationEdgeCache::Served ImitationEdgeCache::servedAt(const std::string& target,
                                                        double at) const {
    const double lifetime = options_.lifetimeSeconds;
    const std::uint64_t key = textKey(target, options_.seed);
    // With phasePerPath each target's grid is shifted by its own fixed part of a lifetime, so
    // different targets do not change together.
    const double epoch =
        options_.epoch + (options_.phasePerPath ? fixedDraw(key, 0) * lifetime : 0);
    const double low = std::max(options_.birthDelayLowSeconds, 0.0);
    // Caps the upper delay at nine tenths of a lifetime. Stepping back a single generation below
    // is enough as long as a copy arrives before the next change.
    const double high = std::clamp(options_.birthDelayHighSeconds, low, lifetime * 0.9);
    auto served = [&](std::uint64_t generation) {
        Served copy;
        copy.generation = generation;
        copy.changedAt = epoch + static_cast<double>(generation) * lifetime;
        // Draw 0 is taken by the phase, so the delays start from draw 1.
        copy.bornAt = copy.changedAt + low + (high - low) * fixedDraw(key, generation + 1);
        return copy;
    };
    // With epoch 0, lifetime 15 and a drawn delay of 4, generation 2 changes at 30 and is born at
    // 34. A request at 32 still gets generation 1, and one at 34 gets generation 2. Generation 0
    // has no predecessor and is served even before its birth.
    const double k = std::floor((at - epoch) / lifetime);
    Served copy = served(k > 0 ? static_cast<std::uint64_t>(k) : 0);
    // Until the latest change reaches the edge, the copy before it is what the edge has.
    if (at < copy.bornAt && copy.generation > 0) {
        copy = served(copy.generation - 1);
    }
    return copy;
}

std::size_t ImitationEdgeCache::originFetches() const {
    std::lock_guard lock(mutex_);
    return originFetches_;
}

ImitationAnswer ImitationEdgeCache::answer(const ImitationRequest& request) {
    Served ignored;
    return answer(request, ignored);
}

ImitationAnswer ImitationEdgeCache::answer(const ImitationRequest& request, Served& served) {
    // An empty time source means the system clock.
    const double t = now_ ? now_() : wallClockNow();
    // Held while the origin runs, so simultaneous requests for an expired copy cause one fetch,
    // and a slow origin holds up requests for other targets too.
    std::lock_guard lock(mutex_);
    // Keyed by the whole target, query included; an unseen target gets a new entry that is not yet
    // valid.
    Copy& copy = copies_[request.target];
    bool miss = false;
    if (options_.timing == Timing::grid) {
        served = servedAt(request.target, t);
        // Any difference in generation causes a fetch, including a step back when the test's clock
        // is set back. The answer is still reported as a hit, since on the grid the copy counts as
        // having arrived before the request.
        if (!copy.valid || copy.generation != served.generation) {
            copy.generation = served.generation;
            copy.bornAt = served.bornAt;
            copy.answer = origin_(served.generation, request);
            copy.valid = true;
            ++originFetches_;
        }
    } else if (!copy.valid || t >= copy.bornAt + options_.lifetimeSeconds) {
        // Here a copy's life starts with the request that fetched it. With a lifetime of 15, a
        // copy fetched at 100.4 is reused until just before 115.4, when the next request fetches
        // generation 1.
        copy.generation = copy.valid ? copy.generation + 1 : 0;
        copy.bornAt = t;
        copy.answer = origin_(copy.generation, request);
        copy.valid = true;
        ++originFetches_;
        miss = true;
    }
    if (options_.timing != Timing::grid) {
        // Off the grid a copy has no separate time of change, so its birth stands for both.
        served = Served{copy.generation, copy.bornAt, copy.bornAt};
    }
    // Works on a copy, so the Date, Age and cache fields set for this request do not end up in the
    // stored answer.
    ImitationAnswer out = copy.answer;
    out.date(copy.bornAt);
    if (miss) {
        out.withoutHeader("Age");
        out.xCache("Miss from cloudfront");
    } else {
        // The two counts differ by rounding. For a copy born at 100.9 and asked for at 102.1,
        // fromBirth gives floor(1.2) = 1, while the difference of whole seconds gives 102 - 100 =
        // 2. The floor of 0 covers generation 0 served before its birth.
        const bool fromBirth =
            options_.timing == Timing::grid && options_.ageCount == Options::AgeCount::fromBirth;
        const double age = std::max(
            0.0, fromBirth ? std::floor(t - copy.bornAt) : std::floor(t) - std::floor(copy.bornAt));
        out.age(std::to_string(static_cast<long long>(age)));
        out.xCache("Hit from cloudfront");
    }
    // A location set by the origin takes precedence over the option.
    if (!out.headerValue("X-Amz-Cf-Pop")) {
        out.pop(options_.pop);
    }
    return out;
}

ImitationHandler ImitationEdgeCache::handler(std::shared_ptr<ImitationEdgeCache> cache) {
    // The handler shares ownership, so the cache lives as long as a service can still call it.
    return [cache](const ImitationRequest& request) { return cache->answer(request); };
}

// ---- ImitationService ----

struct ImitationService::Impl {
    ImitationTimeSource now;
    httplib::Server server;
    std::thread thread;

    // Guards the queues, handlers, fallback and request log below; stallMutex guards the release
    // count and the stopping flag.
    mutable std::mutex mutex;
    mutable std::condition_variable requestsChanged;
    std::deque<ImitationAnswer> general;
    std::map<std::string, std::deque<ImitationAnswer>> perPath;
    std::map<std::string, ImitationHandler> handlers;
    ImitationHandler fallback;
    std::vector<ImitationRequest> requests;

    std::mutex stallMutex;
    std::condition_variable stallChanged;
    // A count, not a flag, so a release applies to requests that had already arrived and later
    // ones stall in full.
    std::uint64_t releaseCount = 0;
    bool stopping = false;

    // Waits up to `d` unless stalls were released after `epoch` (a releaseCount taken when the
    // request arrived, so a release that comes between head and body still counts); false when
    // the imitation is stopping and the answer should be abandoned.
    bool stall(std::chrono::milliseconds d, std::uint64_t epoch) {
        std::unique_lock lock(stallMutex);
        // A zero delay skips the wait but still reports whether the server is stopping.
        if (d.count() > 0) {
            stallChanged.wait_for(lock, d, [&] { return stopping || releaseCount != epoch; });
        }
        return !stopping;
    }

    std::uint64_t releaseEpoch() {
        std::lock_guard lock(stallMutex);
        return releaseCount;
    }

    ImitationRequest record(const httplib::Request& req) {
        ImitationRequest r;
        r.method = req.method;
        r.target = req.target;
        r.version = req.version;
        // Splits at the first '?': "/a?b=1" gives path "/a" and query "b=1". Without one, substr
        // takes the whole target as the path.
        const auto q = r.target.find('?');
        r.path = r.target.substr(0, q);
        r.query = q == std::string::npos ? std::string() : r.target.substr(q + 1);
        r.requestLine = r.method + " " + r.target + " " + r.version;
        for (const auto& [k, v] : req.headers) {
            if (!isLibraryField(k)) {
                r.headers.emplace_back(k, v);
            }
        }
        r.receivedAt = now ? now() : wallClockNow();
        return r;
    }

    // Picks the answer in a fixed order: the path's queue, the general queue, the path's handler,
    // the fallback, then a 404. Queued answers are used once and override handlers, so a test can
    // put a single failure in front of a steady handler.
    ImitationAnswer choose(const ImitationRequest& r) {
        ImitationHandler handler;
        {
            std::lock_guard lock(mutex);
            // Logged before the answer is chosen or stalled, so waitForRequests() can return while
            // the client is still waiting.
            requests.push_back(r);
            requestsChanged.notify_all();
            if (auto it = perPath.find(r.path); it != perPath.end() && !it->second.empty()) {
                ImitationAnswer a = std::move(it->second.front());
                it->second.pop_front();
                return a;
            }
            if (!general.empty()) {
                ImitationAnswer a = std::move(general.front());
                general.pop_front();
                return a;
            }
            if (auto it = handlers.find(r.path); it != handlers.end()) {
                // The handler is copied and called after the lock is released, so it may itself
                // enqueue answers or read the log. Several workers can be inside the same handler
                // at once.
                handler = it->second;
            } else {
                handler = fallback;
            }
        }
        if (handler) {
            return handler(r);
        }
        return ImitationAnswer::json("{\"error\":\"no scripted answer\"}", 404);
    }

    void serve(const httplib::Request& req, httplib::Response& res) {
        // Taken before choose() logs the request. A test that waits for the request and then
        // releases stalls would otherwise risk raising the count first, and the answer would stall
        // in full.
        const std::uint64_t epoch = releaseEpoch();
        const ImitationRequest r = record(req);
        // Shared because the content provider below runs after this method has returned.
        auto answer = std::make_shared<ImitationAnswer>(choose(r));
        if (!stall(answer->stallBeforeHead, epoch)) {
            res.status = 503;
            return;
        }
        res.status = answer->status;
        std::string contentType(DEFAULT_CONTENT_TYPE);
        for (const auto& [k, v] : answer->headers) {
            // Content type and length are passed to the library with the body, so they are held
            // back here to avoid sending them twice.
            if (sameName(k, "Content-Type")) {
                contentType = v;
            } else if (sameName(k, "Content-Length")) {
                // Declared through the content provider's length instead.
                std::uint64_t n = 0;
                const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
                // Accepts a value that is a number from end to end; anything else is dropped. A
                // length set by declareLength() wins.
                if (ec == std::errc() && end == v.data() + v.size() && !answer->contentLength) {
                    answer->contentLength = n;
                }
            } else {
                res.set_header(k, v);
            }
        }
        const std::uint64_t declared = answer->contentLength.value_or(answer->body.size());
        if (declared == 0) {
            // An empty body: a content provider of length 0 never finishes its response, so
            // there is no moment between head and body to stall in.
            res.set_content(std::string(), contentType);
            return;
        }
        // The smallest of body size, cut and declared length. A 100-byte body declared as 50 sends
        // 50 and completes; cut after 40 without a declared length, it sends 40 of 100 and ends
        // short.
        std::size_t toSend = std::min<std::size_t>(answer->body.size(),
                                                   answer->sendBytes.value_or(answer->body.size()));
        if (toSend > declared) {
            toSend = static_cast<std::size_t>(declared);
        }
        res.set_content_provider(
            static_cast<std::size_t>(declared), contentType,
            [this, answer, toSend, declared, epoch](std::size_t offset, std::size_t,
                                                    httplib::DataSink& sink) {
                if (offset != 0) {
                    return false;  // everything intended went out in the first call
                }
                if (!stall(answer->stallAfterHead, epoch)) {
                    return false;
                }
                // With a 10-byte body and a drip of 4, the writes are 4, 4 and 2 with a pause
                // after the first two. The epoch stays the same throughout, so one release ends
                // all the remaining pauses.
                const std::size_t piece = answer->dripBytes > 0 ? answer->dripBytes : toSend;
                std::size_t sent = 0;
                while (sent < toSend) {
                    const std::size_t n = std::min(piece, toSend - sent);
                    if (!sink.write(answer->body.data() + sent, n)) {
                        return false;
                    }
                    sent += n;
                    if (answer->dripBytes > 0 && sent < toSend &&
                        !stall(answer->dripInterval, epoch)) {
                        return false;
                    }
                }
                // A body shorter than declared ends with the connection.
                return sent == declared;
            });
    }
};

ImitationService::ImitationService(ImitationTimeSource now) : impl_(std::make_unique<Impl>()) {
    impl_->now = std::move(now);
    auto& server = impl_->server;
    // A stalled answer occupies its worker thread for the whole stall, so the pool is large enough
    // to keep other requests moving.
    server.new_task_queue = [] { return new httplib::ThreadPool(32); };
    // One request per connection: stopping never waits on an idle kept-alive connection.
    server.set_keep_alive_max_count(1);
    server.set_keep_alive_timeout(2);
    server.set_read_timeout(5, 0);
    server.set_write_timeout(5, 0);
    auto serve = [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) {
        impl->serve(req, res);
    };
    server.Get(".*", serve);
    server.Post(".*", serve);
    server.Put(".*", serve);
    server.Delete(".*", serve);
    // Binding before the thread starts makes the port known by the time the constructor returns.
    port_ = server.bind_to_any_port("127.0.0.1");
    // The plain pointer holds because stop() joins this thread before the Impl is freed.
    impl_->thread = std::thread([impl = impl_.get()] { impl->server.listen_after_bind(); });
    // The socket already accepts connections; wait for the loop so that an early stop() is seen.
    for (int i = 0; i < 5000 && !server.is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

ImitationService::~ImitationService() {
    stop();
}

std::string ImitationService::origin() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

void ImitationService::enqueue(ImitationAnswer answer) {
    std::lock_guard lock(impl_->mutex);
    impl_->general.push_back(std::move(answer));
}

// The path is matched without its query, so a key containing '?' would not match any request.
void ImitationService::enqueue(std::string path, ImitationAnswer answer) {
    std::lock_guard lock(impl_->mutex);
    impl_->perPath[std::move(path)].push_back(std::move(answer));
}

// A later handler for the same path replaces the earlier one.
void ImitationService::onPath(std::string path, ImitationHandler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->handlers[std::move(path)] = std::move(handler);
}

void ImitationService::setFallback(ImitationHandler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->fallback = std::move(handler);
}

std::vector<ImitationRequest> ImitationService::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

std::size_t ImitationService::requestCount() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests.size();
}

std::optional<ImitationRequest> ImitationService::lastRequest() const {
    std::lock_guard lock(impl_->mutex);
    if (impl_->requests.empty()) {
        return std::nullopt;
    }
    return impl_->requests.back();
}

// Counts all requests since the start or the last clearRequests(), not those that arrive during
// the call. Returns false if the limit passes first.
bool ImitationService::waitForRequests(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->requestsChanged.wait_for(lock, limit,
                                           [&] { return impl_->requests.size() >= count; });
}

void ImitationService::clearRequests() {
    // Clears the log alone; queued answers and handlers stay.
    std::lock_guard lock(impl_->mutex);
    impl_->requests.clear();
}

void ImitationService::releaseStalls() {
    std::lock_guard lock(impl_->stallMutex);
    // Ends the current and remaining stalls of each request that has already arrived.
    ++impl_->releaseCount;
    impl_->stallChanged.notify_all();
}

void ImitationService::stop() {
    if (!impl_) {
        return;
    }
    {
        // The block ends before the join, because stalled workers need this mutex to wake up and
        // finish. The flag makes a repeated call, such as the destructor's after an explicit
        // stop(), return at once.
        std::lock_guard lock(impl_->stallMutex);
        if (impl_->stopping) {
            return;
        }
        impl_->stopping = true;
        impl_->stallChanged.notify_all();
    }
    impl_->server.stop();
    if (impl_->thread.joinable()) {
        impl_->thread.join();
    }
}

}  // namespace tarnbell
