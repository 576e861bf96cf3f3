// The update checker: version rules, the document's rules (only https addresses, loopback http for
// tests), one report per version, and its thread on a driven clock; fetched from a loopback server.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/app/update_checker.h"
#include "tests/support/imitation_service.h"
#include "tests/support/manual_clock.h"

namespace tarnbell {
namespace {

using testing::ManualClock;

// Exercises version comparison, document parsing and the address rule as plain functions, then
// drives a checker through checkOnce and through its own thread. The checks over the network take
// queued answers from a loopback server one after another, while the remaining tests put a
// counting lambda in the configuration's transport. Reports arrive through a callback that may run
// on the checker's thread, so they are recorded under a lock. In the threaded test the clock is
// moved after the thread is known to be asleep, because an earlier move could be missed.
TEST(UpdateNotice, VersionsCompareByTheirNumbers) {
    struct Case {
        const char* candidate;
        bool newerThan2_138_0;
    };
    const Case cases[] = {
        {"2.139", true},      {"2.138", false},
        {"2.138.0.0", false}, {"2.138.0.1", true},
        {"3", true},          {"2.137.9", false},
        {"v2.139", false},    {"2.139-beta", false},
        {"2.-1", false},      {"1.2.3.4.5", false},
        {"", false},          {"...", false},
        {" 2.139\n", true},   {"2..139", true},
        {"+3", true},         {"2.99999999999999999999", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UpdateNotice::isNewer(c.candidate, "2.138.0"), c.newerThan2_138_0) << c.candidate;
    }
    // The empty pieces on either side of the dots vanish instead of becoming zeros, which leaves
    // one number and not three.
    EXPECT_EQ(UpdateNotice::versionComponents(".5."), (std::vector<std::int64_t>{5}));
}

TEST(UpdateNotice, DocumentsAreReadStrictlyAndOnlySafeAddressesPass) {
    struct Case {
        const char* document;
        bool accepted;
    };
    // In the address with an @, the text before it is user information, so the host is
    // evil.example. The javascript document needs the delimiter j because its own text contains a
    // parenthesis followed by a quote, which would end a plain raw string. A version given as a
    // JSON number is refused, and so is a document that lacks its closing brace.
    const Case cases[] = {
        {R"({"version":"2.139","url":"https://example.org/Tarnbell.tar.gz","notes":1})", true},
        {R"({"version":"2.139","url":"http://127.0.0.1:8080/get"})", true},
        {R"({"version":"2.139","url":"http://example.org/get"})", false},  // plain http elsewhere
        {R"({"version":"2.139","url":"ftp://example.org/get"})", false},
        {R"({"version":"2.139","url":"example.org/get"})", false},
        {R"({"version":"2.139","url":"https://example.org@evil.example/"})", false},
        {R"j({"version":"2.139","url":"javascript:alert(1)"})j", false},
        {R"({"version":2.139,"url":"https://example.org/"})", false},
        {R"({"version":"2.x","url":"https://example.org/"})", false},
        {R"({"url":"https://example.org/"})", false},
        {R"(["2.139","https://example.org/"])", false},
        {R"({"version":"2.139","url":"https://example.org/")", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UpdateNotice::parse(c.document).has_value(), c.accepted) << c.document;
    }
    // The version is kept exactly as written, white space included.
    const auto spaced = UpdateNotice::parse(R"({"version":" 2.139\n","url":"https://e.org/"})");
    ASSERT_TRUE(spaced);
    EXPECT_EQ(spaced->version, " 2.139\n");
}

TEST(UpdateNotice, TheBaseAddressMustBeSafeToo) {
    // Loopback is accepted by name and in bracketed IPv6 form, with or without a port; https still
    // needs a host, and one without spaces.
    EXPECT_TRUE(WebsiteClient::isAllowedAddress("https://tarnbell.example/updates/"));
    EXPECT_TRUE(WebsiteClient::isAllowedAddress("http://localhost:9000"));
    EXPECT_TRUE(WebsiteClient::isAllowedAddress("http://[::1]:9000/"));
    EXPECT_FALSE(WebsiteClient::isAllowedAddress("http://tarnbell.example/"));
    EXPECT_FALSE(WebsiteClient::isAllowedAddress("https://"));
    EXPECT_FALSE(WebsiteClient::isAllowedAddress("https://a b.example/"));
}

// A checker whose reports are recorded.
struct Recorded {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> reports;
    // The callback keeps a pointer to this object, so a Recorded must be declared before the
    // checker that uses it and so outlive it.
    UpdateChecker::OnUpdate callback() {
        return [this](const std::string& version, const std::string& url) {
            std::lock_guard lock(mutex);
            reports.emplace_back(version, url);
        };
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return reports.size();
    }
};

WebsiteClient::Configuration configurationFor(const ImitationService& server) {
    WebsiteClient::Configuration configuration;
    // There is no slash at the end here, yet the queued path is /tarnbell/version.json; the
    // threaded test gives a base with the slash and expects no double one.
    configuration.baseURL = server.origin() + "/tarnbell";
    return configuration;
}

TEST(UpdateChecker, ReportsEachNewerVersionOnceOverTheNetwork) {
    ImitationService server;
    Recorded recorded;
    UpdateChecker checker(configurationFor(server), "2.138.0", recorded.callback());
    const auto document = [](const char* version) {
        return ImitationAnswer::json(std::string(R"({"version":")") + version +
                                     R"(","url":"https://example.org/get"})");
    };
    // Answers are used up in this order, one for each checkOnce below, so adding or moving a check
    // means changing both lists.
    server.enqueue("/tarnbell/version.json", document("2.139"));
    server.enqueue("/tarnbell/version.json", document("2.139"));
    server.enqueue("/tarnbell/version.json", document("2.138"));
    server.enqueue("/tarnbell/version.json", document("2.140"));
    server.enqueue("/tarnbell/version.json", ImitationAnswer::json("{}", 404));
    server.enqueue("/tarnbell/version.json", ImitationAnswer::json("not json"));

    EXPECT_TRUE(checker.checkOnce());   // reported
    EXPECT_TRUE(checker.checkOnce());   // the same version: found, not reported again
    EXPECT_FALSE(checker.checkOnce());  // older
    EXPECT_TRUE(checker.checkOnce());   // still newer: reported
    EXPECT_FALSE(checker.checkOnce());
    EXPECT_FALSE(checker.checkOnce());
    // The count is asserted before the reports are indexed, since a missing one would make the
    // next lines read past the end.
    ASSERT_EQ(recorded.count(), 2u);
    EXPECT_EQ(recorded.reports[0].first, "2.139");
    EXPECT_EQ(recorded.reports[1].first, "2.140");
    const auto request = server.lastRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method, "GET");
    EXPECT_TRUE(request->header("User-Agent").has_value());
}

TEST(UpdateChecker, AServerThatNeverAnswersEndsTheCheckWithoutAReport) {
    ImitationService server;
    Recorded recorded;
    auto configuration = configurationFor(server);
    configuration.timeout = 0.5;  // the transport gives up 5 s after this at the latest
    UpdateChecker checker(configuration, "2.138.0", recorded.callback());
    // The stalled answer names a newer version, so if it ever got through, the check would return
    // true and leave a report.
    server.enqueue("/tarnbell/version.json",
                   ImitationAnswer::json(R"({"version":"9","url":"https://e.org/"})")
                       .stallHead(STALL_UNTIL_RELEASED));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(checker.checkOnce());
    // The stall lasts until released, so only the timeout ends the check; the bound tells that
    // from a check that waits on, with room for a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_EQ(recorded.count(), 0u);
}

TEST(UpdateChecker, WithoutABaseAddressNothingIsFetched) {
    Recorded recorded;
    WebsiteClient::Configuration configuration;
    configuration.baseURL.clear();
    std::atomic<int> calls{0};
    // The reply would count as an update, so a false result with zero calls shows that the check
    // ended before reaching the transport.
    configuration.transport = [&](const WebsiteClient::Request&) {
        ++calls;
        return WebsiteClient::Reply{200, R"({"version":"9","url":"https://e.org/"})", {}};
    };
    UpdateChecker checker(configuration, "2.138.0", recorded.callback());
    EXPECT_FALSE(checker.checkOnce());
    EXPECT_EQ(calls.load(), 0);
}

// Real-time wait for another thread's progress, bounded so that a fault fails instead of hanging.
template <typename Done>
bool waitUntil(Done done) {
    // The limit uses the real steady clock, because the manual clock stands still while a test
    // waits here.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(UpdateChecker, TheThreadWaitsThirtySecondsThenSixHoursAndStopsAtOnce) {
    auto clock = ManualClock::make(ManualClock::START, ManualClock::Mode::Driven);
    std::atomic<int> calls{0};
    WebsiteClient::Configuration configuration;
    configuration.baseURL = "https://updates.example/";
    configuration.transport = [&](const WebsiteClient::Request& request) {
        EXPECT_EQ(request.url, "https://updates.example/version.json");
        ++calls;
        return WebsiteClient::Reply{200, R"({"version":"2.139","url":"https://e.org/"})", {}};
    };
    Recorded recorded;
    UpdateChecker checker(configuration, "2.138.0", recorded.callback());
    clock->run([&] { checker.start(); });

    // The thread must be in its first wait before time moves; otherwise the 29 seconds could pass
    // before the wait begins and its end would lie later than expected.
    clock->waitForSleepers(1);
    clock->advance(29);
    EXPECT_EQ(calls.load(), 0);
    clock->advance(1);
    ASSERT_TRUE(waitUntil([&] { return calls.load() == 1; }));
    // The transport counts a call before the checker has handled the reply. Waiting for the thread
    // to sleep again makes sure that the report, if any, is recorded before it is counted.
    clock->waitForSleepers(1);  // the long wait began
    EXPECT_EQ(recorded.count(), 1u);

    checker.nudge();  // an early check, then a full interval again
    ASSERT_TRUE(waitUntil([&] { return calls.load() == 2; }));
    clock->waitForSleepers(1);
    // One second short of the full interval, measured from the wait that followed the nudge, must
    // not bring a third request.
    clock->advance(UpdateChecker::INTERVAL - 1);
    EXPECT_EQ(calls.load(), 2);
    EXPECT_EQ(recorded.count(), 1u);  // the same version is not offered twice

    checker.stop();  // during the six-hour wait: the destructor's join returns at once
}

TEST(UpdateChecker, StopBeforeTheFirstWaitMakesNoRequest) {
    std::atomic<int> calls{0};
    WebsiteClient::Configuration configuration;
    configuration.baseURL = "https://updates.example/";
    configuration.transport = [&](const WebsiteClient::Request&) {
        ++calls;
        return WebsiteClient::Reply{};
    };
    {
        // The inner block destroys the checker, which joins its thread, before the calls are read,
        // so a request from a late thread would still be counted. The stop comes before the start
        // and has to stay in force through it.
        UpdateChecker checker(configuration, "2.138.0", nullptr);
        checker.stop();
        checker.start();
    }
    EXPECT_EQ(calls.load(), 0);
}

}  // namespace
}  // namespace tarnbell
