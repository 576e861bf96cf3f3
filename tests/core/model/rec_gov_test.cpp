/*
 * Checks how addresses and dates of the reservation service are put together. Addresses start from
 * the service origin, which has a default, can be overridden through the environment, and is read
 * once by each run context when that is made. The tests put an override in scope first, so their
 * results do not depend on the environment of the machine.
 */
#include "core/model/rec_gov.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "core/base/run_context.h"
#include "core/base/service_origin.h"
#include "tests/support/service_origin_override.h"

namespace tarnbell {
namespace {

using testing::ServiceOriginOverride;

TEST(ServiceOrigin, DefaultAndOverride) {
    {
        ServiceOriginOverride none(nullptr);
        EXPECT_EQ(serviceOrigin(), "https://www.recreation.gov");
        EXPECT_EQ(RecGov::host(), "www.recreation.gov");
    }
    {
        ServiceOriginOverride empty("");
        EXPECT_EQ(serviceOrigin(), "https://www.recreation.gov");
    }
    {
        // The trailing slash is dropped, otherwise the joined address would hold a double slash
        // before "camping". The host leaves out the port as well as the scheme.
        ServiceOriginOverride local("http://127.0.0.1:8123/");
        EXPECT_EQ(serviceOrigin(), "http://127.0.0.1:8123");
        EXPECT_EQ(RecGov::host(), "127.0.0.1");
        EXPECT_EQ(RecGov::campgroundURL("232447"),
                  "http://127.0.0.1:8123/camping/campgrounds/232447");
    }
}

TEST(ServiceOrigin, EachContextReadsTheEnvironmentOnceWhenMade) {
    // The order matters: `before` must be made while this override is in force and before the
    // second one replaces it.
    ServiceOriginOverride first("http://127.0.0.1:8123/");
    const auto before = RunContext::make();
    {
        ServiceOriginOverride second("http://127.0.0.1:9000");
        const auto after = RunContext::make();
        // The environment changed after `before` was made: it keeps the origin it read.
        EXPECT_EQ(before->withValue([] { return serviceOrigin(); }), "http://127.0.0.1:8123");
        EXPECT_EQ(after->withValue([] { return RecGov::host(); }), "127.0.0.1");
        EXPECT_EQ(after->withValue([] { return RecGov::campsiteURL("7"); }),
                  "http://127.0.0.1:9000/camping/campsites/7");
        // Threads working for a context see its origin, whatever the current default says.
        std::string seen;
        // The thread is joined within the same statement, so `seen` is written before it is read
        // and the captured reference stays valid.
        std::thread(before->bind([&] { seen = serviceOrigin(); })).join();
        EXPECT_EQ(seen, "http://127.0.0.1:8123");
    }
    // The second override ended with its block, which brings the first one back.
    EXPECT_EQ(serviceOrigin(), "http://127.0.0.1:8123");
}

TEST(RecGovAddresses, JoinOriginSectionAndID) {
    ServiceOriginOverride none(nullptr);
    EXPECT_EQ(RecGov::campgroundURL("232447"),
              "https://www.recreation.gov/camping/campgrounds/232447");
    EXPECT_EQ(RecGov::campsiteURL("1001"), "https://www.recreation.gov/camping/campsites/1001");
}

// An ID becomes part of the path, so it must consist of ASCII digits. Anything else yields no
// address at all instead of an escaped or shortened one; even "12a", a sign or a stray newline is
// enough.
TEST(RecGovAddresses, AnIDThatIsNotPlainDigitsCannotChangeThePath) {
    ServiceOriginOverride none(nullptr);
    const char* hostile[] = {
        "",
        "../account/profile",
        "..",
        "1001/../../account",
        "1001?redirect=https://evil.example",
        "1001#frag",
        "%2e%2e",
        " 1001",
        "1001\n",
        "12a",
        "-5",
        "+5",
        "\xD9\xA3",  // ARABIC-INDIC DIGIT THREE
        "//evil.example",
    };
    // Both address builders and isPlainID must agree on each ID, so that a caller can test an ID
    // beforehand.
    for (const char* id : hostile) {
        EXPECT_EQ(RecGov::campsiteURL(id), std::nullopt) << '"' << id << '"';
        EXPECT_EQ(RecGov::campgroundURL(id), std::nullopt) << '"' << id << '"';
        EXPECT_FALSE(RecGov::isPlainID(id)) << '"' << id << '"';
    }
    // No range applies: a lone zero is as good as a longer number.
    EXPECT_TRUE(RecGov::isPlainID("0"));
    EXPECT_TRUE(RecGov::isPlainID("10220610"));
}

TEST(RecGovDates, ReservationSiteForm) {
    EXPECT_EQ(RecGov::LABEL, "Recreation.gov");
    EXPECT_EQ(RecGov::formatDay(Day(2025, 7, 4)), "July 4, 2025");
    EXPECT_EQ(RecGov::formatDay(Day(2025, 12, 31)), "December 31, 2025");
    // 2025-07-04 12:00 UTC in a calendar at UTC.
    EXPECT_EQ(RecGov::formatDate(1751630400.0, Calendar::fixedOffset(0)), "July 4, 2025");
}

}  // namespace
}  // namespace tarnbell
