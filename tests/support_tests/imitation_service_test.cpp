/*
 * Checks the imitation web service and its edge cache, which other tests rely on for scripted
 * answers. The service tests send real HTTP requests through fetch(), which keeps the head lines
 * and the undecoded body so that broken lengths, stalls and gzip bytes stay visible. Most cache
 * tests call the cache directly with requestFor() and a clock that is a local variable, so time
 * moves only when the test assigns it. The last test joins both halves by serving a cache through
 * the service.
 */
#include "tests/support/imitation_service.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tarnbell {
namespace {

struct Fetched {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::vector<std::string> headLines;  // status line and fields, without line ends
    std::string body;
};

struct FetchHooks {
    std::promise<void>* headArrived = nullptr;
};

// A bare libcurl GET, just enough to look at what the imitation puts on the wire.
Fetched fetch(const std::string& url, std::vector<std::string> requestHeaders = {},
              FetchHooks hooks = {}) {
    // No decoding is requested from libcurl, so a gzip body arrives here still compressed. What
    // came before a failure is kept along with the error code.
    Fetched out;
    struct Sink {
        Fetched* out;
        FetchHooks hooks;
        bool headDone = false;
    } sink{&out, hooks};
    CURL* curl = curl_easy_init();
    curl_slist* list = nullptr;
    for (const auto& h : requestHeaders) {
        list = curl_slist_append(list, h.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // libcurl does not copy this list, so it is freed only after the transfer has run.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    // Keeps libcurl from using signals for its timeout, which matters because some tests call
    // fetch() on a second thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // The plus sign turns the lambda into a plain function pointer; curl_easy_setopt is variadic
    // and could not convert the closure itself.
    curl_easy_setopt(
        curl, CURLOPT_HEADERFUNCTION, +[](char* data, size_t size, size_t n, void* user) -> size_t {
            auto* s = static_cast<Sink*>(user);
            std::string line(data, size * n);
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
                line.pop_back();
            }
            // libcurl also delivers the blank line that ends the head, and this is the signal that
            // the head is complete. headDone keeps the promise from being set twice, which would
            // throw.
            if (line.empty()) {
                if (!s->headDone && s->hooks.headArrived) {
                    s->hooks.headArrived->set_value();
                }
                s->headDone = true;
            } else {
                s->out->headLines.push_back(line);
            }
            // Any other count than the one handed in makes libcurl abort the transfer.
            return size * n;
        });
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &sink);
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t n, void* user) -> size_t {
            static_cast<Sink*>(user)->out->body.append(data, size * n);
            return size * n;
        });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    out.code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    return out;
}

// Lets a test build a shape inside an expression, naming only the fields that differ from the
// default.
template <typename F>
GzipShape shaped(F edit) {
    GzipShape s;
    edit(s);
    return s;
}

ImitationEdgeCache::Options edgeOptions(
    double lifetime, double epoch,
    ImitationEdgeCache::Timing timing = ImitationEdgeCache::Timing::grid) {
    ImitationEdgeCache::Options o;
    o.lifetimeSeconds = lifetime;
    o.epoch = epoch;
    o.timing = timing;
    return o;
}

// Compares the whole line, including the case of the field name and the single space after the
// colon.
bool hasLine(const Fetched& f, const std::string& line) {
    for (const auto& l : f.headLines) {
        if (l == line) {
            return true;
        }
    }
    return false;
}

std::string gunzipWithZlib(const std::string& gz) {
    z_stream zs{};
    inflateInit2(&zs, 16 + 15);  // zlib's own gzip reader checks header CRC and trailer
    // Room for 1 MiB of plain text. A longer result would not reach Z_STREAM_END in this single
    // call and would come back as "<failed>", just as a damaged member does.
    std::string out(1 << 20, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
    zs.avail_in = static_cast<uInt>(gz.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    inflateEnd(&zs);
    return rc == Z_STREAM_END ? out : std::string("<failed>");
}

// Follows one exchange in both directions: the scripted status and fields must reach the client,
// and the client's request must be recorded as it was sent.
TEST(ImitationService, RecordsTheRequestAndSendsTheScriptedAnswer) {
    ImitationService service;
    service.enqueue(ImitationAnswer::json(R"({"campsites":{}})", 503)
                        .date(1682186274)
                        .age("7")
                        .xCache("Hit from cloudfront")
                        .pop("DEN52-P2")
                        .retryAfter("120"));
    const auto f = fetch(service.origin() +
                             "/api/camps/availability/campground/232447/month?start_date="
                             "2023-09-01T00%3A00%3A00.000Z",
                         {"User-Agent: probe/1", "Accept: application/json"});
    ASSERT_EQ(f.code, CURLE_OK);
    EXPECT_EQ(f.status, 503);
    EXPECT_EQ(f.body, R"({"campsites":{}})");
    EXPECT_TRUE(hasLine(f, "Date: Sat, 22 Apr 2023 17:57:54 GMT"));
    EXPECT_TRUE(hasLine(f, "Age: 7"));
    EXPECT_TRUE(hasLine(f, "X-Cache: Hit from cloudfront"));
    EXPECT_TRUE(hasLine(f, "X-Amz-Cf-Pop: DEN52-P2"));
    EXPECT_TRUE(hasLine(f, "Retry-After: 120"));
    // The body {"campsites":{}} is 16 bytes long.
    EXPECT_TRUE(hasLine(f, "Content-Length: 16"));
    EXPECT_TRUE(hasLine(f, "Content-Type: application/json; charset=utf-8"));

    ASSERT_EQ(service.requestCount(), 1u);
    const auto r = *service.lastRequest();
    EXPECT_EQ(r.requestLine,
              "GET /api/camps/availability/campground/232447/month?start_date="
              "2023-09-01T00%3A00%3A00.000Z HTTP/1.1");
    EXPECT_EQ(r.path, "/api/camps/availability/campground/232447/month");
    // The percent escapes stay as sent: %3A is not turned into a colon.
    EXPECT_EQ(r.query, "start_date=2023-09-01T00%3A00%3A00.000Z");
    // Fields are found whatever the case of the name asked for.
    EXPECT_EQ(r.header("user-agent"), "probe/1");
    EXPECT_EQ(r.header("ACCEPT"), "application/json");
    EXPECT_FALSE(r.header("Accept-Encoding"));
    // The client adds no other field of its own besides Host, so anything else in this list would
    // have been made up by the recording.
    for (const auto& [name, value] : r.headersWithoutHost()) {
        EXPECT_TRUE(name == "User-Agent" || name == "Accept") << name << ": " << value;
    }
}

// The three sources are set up in the reverse of the order in which they are used, so the results
// show precedence and not order of registration. Each queued answer serves one request: the first
// fetch of /a uses up "path", the second "general", and the third reaches the handler.
TEST(ImitationService, TakesPathQueueThenGeneralQueueThenHandlerThenFallback) {
    ImitationService service;
    service.onPath("/a", [](const ImitationRequest&) { return ImitationAnswer::json("handler"); });
    service.enqueue(ImitationAnswer::json("general"));
    service.enqueue("/a", ImitationAnswer::json("path"));
    EXPECT_EQ(fetch(service.origin() + "/a").body, "path");
    EXPECT_EQ(fetch(service.origin() + "/a").body, "general");
    EXPECT_EQ(fetch(service.origin() + "/a").body, "handler");
    // Both queues are empty by now and /b has no handler, so the built-in 404 answers until a
    // fallback is set.
    EXPECT_EQ(fetch(service.origin() + "/b").status, 404);
    service.setFallback([](const ImitationRequest& r) { return ImitationAnswer::json(r.path); });
    EXPECT_EQ(fetch(service.origin() + "/b").body, "/b");
    EXPECT_EQ(service.requestCount(), 5u);
}

// The four answers leave the queue in the order they were added, so each fetch below belongs to
// the enqueue in the same position.
TEST(ImitationService, BrokenBodiesReachTheClientAsBroken) {
    ImitationService service;
    const std::string body(1000, 'x');
    service.enqueue(ImitationAnswer::json(body).cutAfter(100));
    service.enqueue(ImitationAnswer::json(body).declareLength(5'000'000'000ULL));
    service.enqueue(ImitationAnswer::json(body).header("Content-Length", "10"));
    service.enqueue(ImitationAnswer::json(body).drip(300, std::chrono::milliseconds(1)));

    const auto cut = fetch(service.origin() + "/m");
    // The head promises 1000 bytes and the connection ends after 100, which libcurl reports as a
    // partial file while keeping those 100.
    EXPECT_EQ(cut.code, CURLE_PARTIAL_FILE);
    EXPECT_EQ(cut.body.size(), 100u);
    EXPECT_TRUE(hasLine(cut, "Content-Length: 1000"));

    const auto huge = fetch(service.origin() + "/m");
    EXPECT_EQ(huge.code, CURLE_PARTIAL_FILE);
    // 5000000000 does not fit in 32 bits, so this also shows that the declared length is not
    // truncated on its way out.
    EXPECT_TRUE(hasLine(huge, "Content-Length: 5000000000"));
    EXPECT_EQ(huge.body, body);

    const auto shortLength = fetch(service.origin() + "/m");
    // With a declared length of 10 the client stops after ten bytes and sees a complete answer, so
    // a length that is too short raises no error.
    EXPECT_EQ(shortLength.code, CURLE_OK);
    EXPECT_EQ(shortLength.body, std::string(10, 'x'));

    const auto dripped = fetch(service.origin() + "/m");
    // Slow delivery alone is no error: the pieces add up to the declared length.
    EXPECT_EQ(dripped.code, CURLE_OK);
    EXPECT_EQ(dripped.body, body);
}

// The client runs on a second thread because its fetch cannot return before releaseStalls().
// Waiting for the head first proves that it was sent separately from the body.
TEST(ImitationService, StallAfterTheHeadHoldsTheBodyUntilReleased) {
    ImitationService service;
    service.enqueue(ImitationAnswer::json("late body").stallBody(STALL_UNTIL_RELEASED));
    std::promise<void> head;
    auto headArrived = head.get_future();
    auto client = std::async(std::launch::async,
                             [&] { return fetch(service.origin() + "/m", {}, FetchHooks{&head}); });
    headArrived.wait();  // the head is out while the body is still held back
    service.releaseStalls();
    const auto f = client.get();
    EXPECT_EQ(f.code, CURLE_OK);
    EXPECT_EQ(f.body, "late body");
}

TEST(ImitationService, StoppingEndsAStallBeforeTheHead) {
    auto service = std::make_unique<ImitationService>();
    service->enqueue(ImitationAnswer::json("never").stallHead(STALL_UNTIL_RELEASED));
    // The address is built in the capture, on this thread, so the client holds its own string and
    // never touches the service object that is being stopped.
    auto client =
        std::async(std::launch::async, [url = service->origin() + "/m"] { return fetch(url); });
    // Stopping before the request has arrived would only test a refused connection, not a stalled
    // answer.
    ASSERT_TRUE(service->waitForRequests(1));
    service->stop();
    const auto f = client.get();
    // How the client's transfer ends is left open; only the scripted body must not get through.
    EXPECT_NE(f.body, "never");
}

TEST(ImitationService, GzipShapesAreValidGzipMembers) {
    const std::string plain = R"({"campsites":{"1":{"site":"001"}}})";
    struct Case {
        const char* name;
        GzipShape shape;
    };
    // Each optional header field is tried alone and then all together, so a wrong order or length
    // among them shows up as well. The name in each case appears in the failure message.
    const std::vector<Case> cases = {
        {"plain", {}},
        {"fname", shaped([](GzipShape& s) { s.fname = true; })},
        {"fextra", shaped([](GzipShape& s) { s.fextra = true; })},
        {"fcomment", shaped([](GzipShape& s) { s.fcomment = true; })},
        {"fhcrc", shaped([](GzipShape& s) { s.fhcrc = true; })},
        {"all",
         shaped([](GzipShape& s) { s.ftext = s.fextra = s.fname = s.fcomment = s.fhcrc = true; })},
    };
    for (const auto& c : cases) {
        const std::string gz = gzipBytes(plain, c.shape);
        EXPECT_EQ(gunzipWithZlib(gz), plain) << c.name;
    }
    // A wrong trailer is caught by zlib's own reader.
    EXPECT_EQ(gunzipWithZlib(gzipBytes(plain, shaped([](GzipShape& s) { s.crc32 = 1; }))),
              "<failed>");
}

TEST(ImitationService, GzipAnswerCarriesTheEncodedBody) {
    ImitationService service;
    service.enqueue(
        ImitationAnswer::gzipJson("{\"a\":1}", shaped([](GzipShape& s) { s.fname = true; })));
    // Accept-Encoding is sent as a plain field and not through libcurl's own option, so the body
    // stays compressed and can be unpacked with zlib below.
    const auto f = fetch(service.origin() + "/m", {"Accept-Encoding: gzip"});
    EXPECT_TRUE(hasLine(f, "Content-Encoding: gzip"));
    EXPECT_EQ(gunzipWithZlib(f.body), "{\"a\":1}");
}

// A fraction of a second is dropped and not rounded: 1682186274.9 gives the same text as
// 1682186274. The last value falls on 29 February 2000, a leap day in a century year.
TEST(ImitationHttpDate, WritesTheImfFixdateForm) {
    EXPECT_EQ(imitationHttpDate(1682186274), "Sat, 22 Apr 2023 17:57:54 GMT");
    EXPECT_EQ(imitationHttpDate(1682186274.9), "Sat, 22 Apr 2023 17:57:54 GMT");
    EXPECT_EQ(imitationHttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(imitationHttpDate(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
}

ImitationRequest requestFor(const std::string& target) {
    ImitationRequest r;
    r.method = "GET";
    r.target = target;
    // Without a question mark find() gives npos, and substr then keeps the whole target as the
    // path.
    r.path = target.substr(0, target.find('?'));
    return r;
}

// With epoch 990 and a lifetime of 15, generation n is published at 990 + 15n. `asked` notes each
// call to the origin, which shows when a stored copy was used instead.
TEST(ImitationEdgeCache, GridTimingPublishesEveryLifetimeWithAgeCountingUp) {
    double now = 1000.0;
    std::vector<std::uint64_t> asked;
    auto cache = std::make_shared<ImitationEdgeCache>(
        [&] { return now; },
        [&](std::uint64_t generation, const ImitationRequest&) {
            asked.push_back(generation);
            return ImitationAnswer::json("gen " + std::to_string(generation));
        },
        edgeOptions(15, 990));
    const auto month = requestFor("/month?start_date=2023-09");

    auto a = cache->answer(month);  // generation 0 published at 990
    EXPECT_EQ(a.body, "gen 0");
    EXPECT_EQ(a.headerValue("Date"), imitationHttpDate(990));
    EXPECT_EQ(a.headerValue("Age"), "10");
    EXPECT_EQ(a.headerValue("X-Cache"), "Hit from cloudfront");
    EXPECT_EQ(a.headerValue("X-Amz-Cf-Pop"), "DEN52-P2");

    now = 1004.5;
    a = cache->answer(month);
    // 14.5 seconds have passed since 990, and Age carries whole seconds rounded down.
    EXPECT_EQ(a.headerValue("Age"), "14");
    EXPECT_EQ(a.headerValue("Date"), imitationHttpDate(990));

    now = 1005.0;  // 990 + 15: generation 1
    a = cache->answer(month);
    EXPECT_EQ(a.body, "gen 1");
    EXPECT_EQ(a.headerValue("Date"), imitationHttpDate(1005));
    EXPECT_EQ(a.headerValue("Age"), "0");

    cache->answer(requestFor("/month?start_date=2023-10"));  // another month has its own copy
    // The second September request was served from the stored copy, so generation 0 was asked for
    // once. Generation 1 appears twice, once for each month.
    EXPECT_EQ(asked, (std::vector<std::uint64_t>{0, 1, 1}));
    // (1019.9 - 990) / 15 is just under 2, so generation 1 is still current; generation 2 starts
    // at 990 + 30 = 1020.
    EXPECT_EQ(cache->gridGeneration(1019.9), 1u);
    EXPECT_EQ(cache->gridPublishedAt(2), 1020.0);
}

TEST(ImitationEdgeCache, GridTimingServesTheOldCopyUntilTheLateBirthOnEachPathsOwnPhase) {
    double now = 1005.2;
    auto options = edgeOptions(15, 990);
    // Equal bounds fix the delay at half a second, which makes the expected times exact.
    options.birthDelayLowSeconds = 0.5;
    options.birthDelayHighSeconds = 0.5;
    auto cache = std::make_shared<ImitationEdgeCache>(
        [&] { return now; },
        [](std::uint64_t generation, const ImitationRequest&) {
            return ImitationAnswer::json("gen " + std::to_string(generation));
        },
        options);
    const auto month = requestFor("/month?start_date=2023-09");

    // The origin changed at 1005; the edge has the change only from 1005.5. Ages count from
    // the birth unless told to count whole seconds from the Date.
    ImitationEdgeCache::Served served;
    auto a = cache->answer(month, served);
    EXPECT_EQ(a.body, "gen 0");
    EXPECT_EQ(a.headerValue("Date"), imitationHttpDate(990));
    // The copy was born at 990.5, so at 1005.2 it is 14.7 seconds old and shows 14. Counted from
    // its Date of 990 it is 15.2 seconds old, which is the 15 expected further down.
    EXPECT_EQ(a.headerValue("Age"), "14");
    auto dateCounted = options;
    dateCounted.ageCount = ImitationEdgeCache::Options::AgeCount::fromDateSecond;
    ImitationEdgeCache fromDate(
        [&] { return now; },
        [](std::uint64_t, const ImitationRequest&) { return ImitationAnswer::json("{}"); },
        dateCounted);
    EXPECT_EQ(fromDate.answer(month).headerValue("Age"), "15");
    EXPECT_EQ(served.generation, 0u);
    EXPECT_DOUBLE_EQ(served.bornAt, 990.5);
    now = 1005.5;
    a = cache->answer(month, served);
    EXPECT_EQ(a.body, "gen 1");
    EXPECT_EQ(a.headerValue("Date"), imitationHttpDate(1005));
    EXPECT_EQ(a.headerValue("Age"), "0");
    EXPECT_DOUBLE_EQ(served.changedAt, 1005);

    // Drawn delays and phases: each within its range, not all alike, the same on every asking.
    options.birthDelayLowSeconds = 0;
    options.birthDelayHighSeconds = 2;
    options.phasePerPath = true;
    // Only servedAt() is called on this cache, so it is given an empty origin function.
    ImitationEdgeCache drawn([&] { return now; }, {}, options);
    std::set<long long> phases;
    // The first two targets share a path and differ only in the query, yet each must get a phase
    // of its own.
    for (const std::string target :
         {"/m?start_date=2023-09", "/m?start_date=2023-10", "/n?start_date=2023-09"}) {
        std::set<long long> delays;
        double previousBirth = 0;
        // 600 seconds cover about 40 lifetimes, enough for more than ten different delays; the
        // quarter-second steps look at each copy many times.
        for (double at = 2000; at < 2600; at += 0.25) {
            const auto copy = drawn.servedAt(target, at);
            EXPECT_LE(copy.bornAt, at) << target << " at " << at;
            EXPECT_GE(copy.bornAt - copy.changedAt, 0);
            EXPECT_LE(copy.bornAt - copy.changedAt, 2);
            EXPECT_GE(copy.bornAt, previousBirth);
            previousBirth = copy.bornAt;
            // Delays and phases are stored as whole hundredths, so tiny floating-point differences
            // do not count as separate values.
            delays.insert(std::llround((copy.bornAt - copy.changedAt) * 100));
            phases.insert(std::llround(std::fmod(copy.changedAt - 990, 15) * 100));
            EXPECT_DOUBLE_EQ(drawn.servedAt(target, at).bornAt, copy.bornAt);
        }
        EXPECT_GT(delays.size(), 10u) << target;
    }
    // One phase per target: it stays the same through all generations of a target, and no two of
    // the three targets share one.
    EXPECT_EQ(phases.size(), 3u);
}

// Here a copy's life starts with the request that fetched it, not on a fixed grid. The copy
// fetched at 500 is still served at 508.2 with Age 8 and has expired by 517, when a new fetch
// brings generation 1. A miss carries no Age.
TEST(ImitationEdgeCache, OnDemandTimingMissesAfterExpiryAsTheRealEdge) {
    double now = 500.0;
    auto cache = std::make_shared<ImitationEdgeCache>(
        [&] { return now; },
        [](std::uint64_t generation, const ImitationRequest&) {
            return ImitationAnswer::json(std::to_string(generation));
        },
        edgeOptions(15, 0, ImitationEdgeCache::Timing::onDemand));
    const auto month = requestFor("/m");
    auto a = cache->answer(month);
    EXPECT_EQ(a.headerValue("X-Cache"), "Miss from cloudfront");
    EXPECT_FALSE(a.headerValue("Age"));
    EXPECT_EQ(a.headerValue("Date"), imitationHttpDate(500));
    now = 508.2;
    a = cache->answer(month);
    EXPECT_EQ(a.headerValue("X-Cache"), "Hit from cloudfront");
    EXPECT_EQ(a.headerValue("Age"), "8");
    EXPECT_EQ(a.body, "0");
    now = 517;
    a = cache->answer(month);
    EXPECT_EQ(a.headerValue("X-Cache"), "Miss from cloudfront");
    EXPECT_EQ(a.headerValue("Date"), imitationHttpDate(517));
    EXPECT_EQ(a.body, "1");
    EXPECT_EQ(cache->originFetches(), 2u);
}

// Published at 1995 and read at 2000, the copy must show Age 5 after passing through a real
// connection, with its gzip body intact.
TEST(ImitationEdgeCache, ServesThroughTheImitation) {
    double now = 2000.0;
    auto cache = std::make_shared<ImitationEdgeCache>(
        [&] { return now; },
        [](std::uint64_t g, const ImitationRequest&) {
            return ImitationAnswer::gzipJson("{\"g\":" + std::to_string(g) + "}");
        },
        edgeOptions(15, 1995));
    ImitationService service;
    service.onPath("/m", ImitationEdgeCache::handler(cache));
    const auto f = fetch(service.origin() + "/m");
    EXPECT_TRUE(hasLine(f, "Age: 5"));
    EXPECT_TRUE(hasLine(f, "Content-Encoding: gzip"));
    EXPECT_EQ(gunzipWithZlib(f.body), "{\"g\":0}");
}

}  // namespace
}  // namespace tarnbell
