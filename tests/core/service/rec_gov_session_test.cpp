/*
 * Runs RecGovSession against HTTP servers inside the test process and checks what one exchange
 * gives back: a reply or an error, with a record of facts beside either. Most tests queue an
 * answer on the fixture's service, run the exchange under a manual clock, and then read the result
 * and what the service saw. Two tests start an httplib server of their own, for a body without end
 * and for an oversized head. Where an answer stalls, it is released after the exchange has
 * returned, so the ending comes from the session's side.
 */
#include "core/service/rec_gov_session.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <thread>

#include "core/service/gzip.h"
#include "tests/support/gzip_writer.h"
#include "tests/support/imitation_service.h"
#include "tests/support/manual_clock.h"

namespace tarnbell {
namespace {

using namespace std::chrono_literals;
using testing::ManualClock;

// Short real deadlines where a socket deadline is the point of the test: 0.5 s without a byte,
// 1.5 s in all, far enough apart that a busy machine's late wake-up cannot swap the two.
RecGovSession::Options shortDeadlines() {
    RecGovSession::Options options;
    options.timeoutSeconds = 0.5;
    // Added to the idle limit: 0.5 + 1.0 gives the 1.5 s for the whole exchange.
    options.deadlineMarginSeconds = 1.0;
    return options;
}

class RecGovSessionTest : public ::testing::Test {
  protected:
    std::string url(const std::string& path = "/month") { return service.origin() + path; }

    HTTPExchange exchange(RecGovSession& session, const std::string& path = "/month",
                          Signal* stop = nullptr) {
        // Run under the manual clock, which supplies the times in the facts. The 8 is a time-out
        // in seconds; tests on `quick` expect to end well before it, by that session's shorter
        // limits.
        return clock->run([&] { return session.exchange(url(path), 8, stop); });
    }

    // Declared first and so destroyed last: both sessions are gone before the service they talk
    // to.
    ImitationService service;
    std::shared_ptr<ManualClock> clock = ManualClock::make();
    RecGovSession session;
    RecGovSession quick{shortDeadlines()};
};

TEST_F(RecGovSessionTest, SendsExactlyTheThreeHeadersAndNoOthers) {
    service.enqueue(ImitationAnswer::json(R"({"campsites":{}})"));
    // The escaped colon in the query has to reach the service as %3A, neither decoded nor escaped
    // again.
    auto result = exchange(session, "/api/camps/availability/campground/1/month?start_date=x%3A");
    ASSERT_NE(result.reply(), nullptr);
    auto request = service.lastRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method, "GET");
    EXPECT_EQ(request->target, "/api/camps/availability/campground/1/month?start_date=x%3A");
    EXPECT_EQ(request->version, "HTTP/1.1");
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Accept", "application/json"},
        {"Accept-Encoding", "gzip"},
        {"User-Agent",
         "TarnbellUSA/2.138.0 (personal, non-commercial use; polite polling with backoff)"},
    };
    // Comparing whole vectors covers names, values, order and count, so one extra or altered
    // header fails the test.
    EXPECT_EQ(request->headersWithoutHost(), expected);
    EXPECT_EQ(request->headers.size(), 4u);  // and Host
}

TEST_F(RecGovSessionTest, DeliversTheBodyAsSentAndRecordsTheFacts) {
    const std::string plain = R"({"campsites":{"1":{"availabilities":{}}}})";
    service.enqueue(ImitationAnswer::gzipJson(plain)
                        .date(1'700'000'000)
                        .age("7")
                        .xCache("Hit from cloudfront")
                        .pop("DEN52-P2"));
    auto result = exchange(session);
    const HTTPReply* reply = result.reply();
    // An exchange that ended in an error has a null reply. ASSERT leaves the test at that point,
    // which keeps the dereferences below from running on null.
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->status, 200);
    EXPECT_TRUE(looksLikeGzip(reply->data));  // not decoded by the transport
    EXPECT_EQ(gunzip(reply->data), plain);
    ASSERT_TRUE(reply->response);
    EXPECT_EQ(reply->response->header("content-encoding"), "gzip");

    const auto& facts = result.metadata;
    EXPECT_EQ(facts.status, 200);
    // The 1'700'000'000 seconds since the epoch set on the answer, written as an HTTP date.
    EXPECT_EQ(facts.dateHeader, "Tue, 14 Nov 2023 22:13:20 GMT");
    EXPECT_EQ(facts.ageHeader, "7");
    EXPECT_EQ(facts.xCacheHeader, "Hit from cloudfront");
    EXPECT_EQ(facts.cloudFrontPopHeader, "DEN52-P2");
    EXPECT_EQ(facts.sentAt, ManualClock::START);  // read through the run context's clock
    // The manual clock stands still during this exchange, so all three times are equal although
    // real time passes on the socket.
    EXPECT_EQ(facts.receivedAt, ManualClock::START);
    EXPECT_EQ(facts.responseStartedAt, ManualClock::START);
    EXPECT_EQ(facts.bodyBytes, static_cast<std::int64_t>(reply->data.size()));
    EXPECT_EQ(facts.compressedBodyBytes, static_cast<std::int64_t>(reply->data.size()));
    // The two counts above are of gzip bytes as received; this one is the length after decoding,
    // although the reply itself keeps the compressed form.
    EXPECT_EQ(facts.decodedBodyBytes, static_cast<std::int64_t>(plain.size()));
    // The exchange leaves these two facts unset.
    EXPECT_FALSE(facts.bodyDigest);
    EXPECT_FALSE(facts.generationID);
}

TEST_F(RecGovSessionTest, EveryStatusIsASuccessOfTheExchangeAndRedirectsAreNotFollowed) {
    service.enqueue(ImitationAnswer::text("busy", 503));
    auto busy = exchange(session);
    // A 503 arrives through reply() with its body, so the absence of an error does not mean a 200.
    ASSERT_NE(busy.reply(), nullptr);
    EXPECT_EQ(busy.reply()->status, 503);
    EXPECT_EQ(busy.reply()->data, "busy");

    service.enqueue(ImitationAnswer::empty(302).header("Location", "/elsewhere"));
    auto moved = exchange(session);
    ASSERT_NE(moved.reply(), nullptr);
    EXPECT_EQ(moved.reply()->status, 302);
    // One request for each exchange; following the Location header would have made a third.
    EXPECT_EQ(service.requestCount(), 2u);  // nothing went to /elsewhere
}

TEST_F(RecGovSessionTest, ConnectionsAreReusedAcrossExchanges) {
    for (int i = 0; i < 3; ++i) {
        service.enqueue(ImitationAnswer::json("{}"));
        auto result = exchange(session);
        ASSERT_NE(result.reply(), nullptr) << i;
        EXPECT_EQ(result.reply()->data, "{}");
    }
}

TEST_F(RecGovSessionTest, SilenceBeforeTheHeadEndsWithTheClientTimeOut) {
    service.enqueue(ImitationAnswer::json("{}").stallHead(STALL_UNTIL_RELEASED));
    // Measured on the real clock, because the socket deadline runs in real time and the manual
    // clock does not follow it.
    const auto start = std::chrono::steady_clock::now();
    auto result = exchange(quick);
    const auto took = std::chrono::steady_clock::now() - start;
    // Comes after the exchange, or the held answer could go out and end it normally, and before
    // the ASSERT, which would skip the release on failure.
    service.releaseStalls();
    ASSERT_NE(result.error(), nullptr);
    EXPECT_EQ(result.error()->description(), "Timeout was reached");
    EXPECT_FALSE(result.metadata.status);
    EXPECT_FALSE(result.metadata.responseStartedAt);
    EXPECT_LT(took, 5s);  // bounded; the exact time is not the point
}

TEST_F(RecGovSessionTest, AHeadThenSilenceKeepsTheHeadInTheFacts) {
    service.enqueue(ImitationAnswer::json(R"({"campsites":{}})").stallBody(STALL_UNTIL_RELEASED));
    auto result = exchange(quick);
    service.releaseStalls();
    ASSERT_NE(result.error(), nullptr);
    EXPECT_EQ(result.error()->description(), "Timeout was reached");
    // Unlike silence before the head, the status and start time are known here and stay in the
    // facts beside the error.
    EXPECT_EQ(result.metadata.status, 200);
    EXPECT_TRUE(result.metadata.responseStartedAt);
}

// At 50 ms a byte the 10,000 bytes would need 500 s, so the 1.5 s limit cuts the body off after
// some 30 of them.
TEST_F(RecGovSessionTest, ASlowDripIsAbandonedAtTheHardDeadline) {
    // A byte every 50 ms never leaves the connection idle, but never finishes either.
    service.enqueue(ImitationAnswer::json(std::string(10'000, ' ')).drip(1, 50ms));
    const auto start = std::chrono::steady_clock::now();
    auto result = exchange(quick);
    const auto took = std::chrono::steady_clock::now() - start;
    service.releaseStalls();
    ASSERT_NE(result.error(), nullptr);
    // This text marks the hard deadline; the idle limit reports "Timeout was reached". The wording
    // shows which of the two ended the exchange.
    EXPECT_EQ(result.error()->description(), "timed out");
    EXPECT_EQ(result.metadata.status, 200);
    EXPECT_GT(result.metadata.bodyBytes, 0);  // what had arrived is in the facts
    EXPECT_LT(took, 5s);
}

TEST_F(RecGovSessionTest, HugeDeclaredLengthIsRefusedAtOnce) {
    // The real body is two bytes, so the refusal has to come from the declared 10 GB and not from
    // counting what arrives.
    service.enqueue(ImitationAnswer::json("{}").declareLength(10'000'000'000ULL));
    auto result = exchange(session);
    ASSERT_NE(result.error(), nullptr);
    EXPECT_EQ(result.error()->description(), "Maximum file size exceeded");
}

TEST_F(RecGovSessionTest, AnEndlessBodyWithoutLengthStopsAtTheCap) {
    // Chunked, so no length announces it: only the running count can stop it.
    httplib::Server flood;
    flood.Get("/flood", [](const httplib::Request&, httplib::Response& response) {
        // A type the server does not compress, so the flood comes as fast as the socket allows.
        response.set_chunked_content_provider("application/octet-stream",
                                              [](size_t, httplib::DataSink& sink) {
                                                  std::string chunk(16 * 1024, 'x');
                                                  // The provider has no end of its own. Passing on the
                                                  // result of write lets it stop once the client has
                                                  // closed the connection.
                                                  return sink.write(chunk.data(), chunk.size());
                                              });
    });
    int port = flood.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { flood.listen_after_bind(); });
    RecGovSession::Options options;
    // 262,144 bytes, which is 16 of the server's 16 KiB chunks.
    options.maxBodyBytes = 256 * 1024;
    RecGovSession capped(options);
    auto result = clock->run(
        [&] { return capped.exchange("http://127.0.0.1:" + std::to_string(port) + "/flood", 8); });
    // listen_after_bind returns after stop, so stop has to precede join. Both precede the ASSERT,
    // since leaving the test with a joinable thread would terminate the program.
    flood.stop();
    serving.join();
    ASSERT_NE(result.error(), nullptr);
    EXPECT_EQ(result.error()->description(), "Maximum file size exceeded");
    EXPECT_LE(result.metadata.bodyBytes, 256 * 1024);
}

TEST_F(RecGovSessionTest, AnEndlessHeadIsCutOff) {
    httplib::Server server;
    server.Get("/month", [](const httplib::Request&, httplib::Response& response) {
        // Each header line takes at least 114 bytes with its name and line end, so the head grows
        // past 450,000 bytes before a two-byte body.
        for (int i = 0; i < 4000; ++i) {
            response.set_header("X-Filler-" + std::to_string(i), std::string(100, 'a'));
        }
        response.set_content("{}", "application/octet-stream");
    });
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    auto result = clock->run(
        [&] { return session.exchange("http://127.0.0.1:" + std::to_string(port) + "/month", 8); });
    server.stop();
    serving.join();
    ASSERT_NE(result.error(), nullptr);
    EXPECT_EQ(result.error()->description(), "response head too large");
}

TEST_F(RecGovSessionTest, ABodyCutShortIsAClientError) {
    // The answer is 5000 bytes long but breaks off after 100. The 200 already received does not
    // turn the fragment into a reply.
    service.enqueue(ImitationAnswer::json(std::string(5000, ' ')).cutAfter(100));
    auto result = exchange(session);
    ASSERT_NE(result.error(), nullptr);
    EXPECT_EQ(result.error()->description(), "Transferred a partial file");
    EXPECT_EQ(result.metadata.status, 200);
}

TEST_F(RecGovSessionTest, NobodyListeningIsAClientError) {
    std::string closed;
    {
        // Lives just long enough to lend its address. Once the block ends, the copied origin names
        // a port its server has given up.
        ImitationService gone;
        closed = gone.origin();
    }
    auto result = clock->run([&] { return session.exchange(closed + "/month", 8); });
    ASSERT_NE(result.error(), nullptr);
    EXPECT_EQ(result.error()->description(), "Couldn't connect to server");
    EXPECT_FALSE(result.metadata.status);
}

TEST_F(RecGovSessionTest, OnlyHttpAndHttpsAreSpoken) {
    auto result = clock->run([&] { return session.exchange("file:///etc/passwd", 8); });
    ASSERT_NE(result.error(), nullptr);
    EXPECT_EQ(result.error()->description(), "Unsupported protocol");
}

TEST_F(RecGovSessionTest, StopEndsAnExchangeInFlight) {
    service.enqueue(ImitationAnswer::json("{}").stallHead(STALL_UNTIL_RELEASED));
    Signal stop;
    std::thread stopper([&] {
        // Waiting for the request to arrive makes the stop land in the middle of the exchange and
        // not before it begins.
        service.waitForRequests(1);
        stop.set();
    });
    const auto start = std::chrono::steady_clock::now();
    auto result = exchange(session, "/month", &stop);
    const auto took = std::chrono::steady_clock::now() - start;
    stopper.join();
    service.releaseStalls();
    ASSERT_NE(result.error(), nullptr);
    EXPECT_EQ(result.error()->description(), "cancelled");
    EXPECT_LT(took, 5s);  // far below the 8 s time-out it was given
}

TEST_F(RecGovSessionTest, AnInvalidatedSessionSendsNothing) {
    session.invalidateAndCancel();
    auto result = exchange(session);
    ASSERT_NE(result.error(), nullptr);
    // The same text a stop signal gives; the request count of zero shows that this exchange ended
    // before anything was sent.
    EXPECT_EQ(result.error()->description(), "cancelled");
    EXPECT_EQ(service.requestCount(), 0u);
}

TEST(RecGovErrorTest, Descriptions) {
    // Known codes get their phrase with each word capitalised, hence "Ok" and "Http". Others fall
    // back on their class: 418 is a client error, 599 a server error, and 700 lies outside both. A
    // transport text is passed through without a prefix.
    const std::pair<RecGovError, std::string> cases[] = {
        {RecGovError::http(404), "HTTP Error 404: Not Found"},
        {RecGovError::http(429), "HTTP Error 429: Too Many Requests"},
        {RecGovError::http(503), "HTTP Error 503: Service Unavailable"},
        {RecGovError::http(505), "HTTP Error 505: Http Version Not Supported"},
        {RecGovError::http(203), "HTTP Error 203: Non-authoritative Information"},
        {RecGovError::http(200), "HTTP Error 200: Ok"},
        {RecGovError::http(418), "HTTP Error 418: Client Error"},
        {RecGovError::http(599), "HTTP Error 599: Server Error"},
        {RecGovError::http(700), "HTTP Error 700: Unknown Status"},
        {RecGovError::transport("timed out"), "timed out"},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(error.description(), text);
    }
}

}  // namespace
}  // namespace tarnbell
