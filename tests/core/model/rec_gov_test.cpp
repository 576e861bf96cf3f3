#include "core/model/rec_gov.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "core/model/service_origin.h"

namespace tarnbell {
namespace {

// Sets the service origin for one test and restores what was there.
class OriginOverride {
  public:
    explicit OriginOverride(const char* origin) {
        if (const char* previous = std::getenv(SERVICE_ORIGIN_VARIABLE)) {
            previous_ = previous;
        }
        if (origin) {
            setenv(SERVICE_ORIGIN_VARIABLE, origin, 1);
        } else {
            unsetenv(SERVICE_ORIGIN_VARIABLE);
        }
    }
    ~OriginOverride() {
        if (previous_) {
            setenv(SERVICE_ORIGIN_VARIABLE, previous_->c_str(), 1);
        } else {
            unsetenv(SERVICE_ORIGIN_VARIABLE);
        }
    }

  private:
    std::optional<std::string> previous_;
};

TEST(ServiceOrigin, DefaultAndOverride) {
    {
        OriginOverride none(nullptr);
        EXPECT_EQ(serviceOrigin(), "https://www.recreation.gov");
        EXPECT_EQ(RecGov::host(), "www.recreation.gov");
    }
    {
        OriginOverride empty("");
        EXPECT_EQ(serviceOrigin(), "https://www.recreation.gov");
    }
    {
        OriginOverride local("http://127.0.0.1:8123/");
        EXPECT_EQ(serviceOrigin(), "http://127.0.0.1:8123");
        EXPECT_EQ(RecGov::host(), "127.0.0.1");
        EXPECT_EQ(RecGov::campgroundURL("232447"),
                  "http://127.0.0.1:8123/camping/campgrounds/232447");
    }
}

TEST(RecGovAddresses, JoinOriginSectionAndID) {
    OriginOverride none(nullptr);
    EXPECT_EQ(RecGov::campgroundURL("232447"),
              "https://www.recreation.gov/camping/campgrounds/232447");
    EXPECT_EQ(RecGov::campsiteURL("1001"), "https://www.recreation.gov/camping/campsites/1001");
}

TEST(RecGovAddresses, AnIDThatIsNotPlainDigitsCannotChangeThePath) {
    OriginOverride none(nullptr);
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
    for (const char* id : hostile) {
        EXPECT_EQ(RecGov::campsiteURL(id), std::nullopt) << '"' << id << '"';
        EXPECT_EQ(RecGov::campgroundURL(id), std::nullopt) << '"' << id << '"';
        EXPECT_FALSE(RecGov::isPlainID(id)) << '"' << id << '"';
    }
    EXPECT_TRUE(RecGov::isPlainID("0"));
    EXPECT_TRUE(RecGov::isPlainID("10220610"));
}

TEST(RecGovDates, ReservationSiteForm) {
    EXPECT_EQ(RecGov::label, "Recreation.gov");
    EXPECT_EQ(RecGov::formatDay(Day(2025, 7, 4)), "July 4, 2025");
    EXPECT_EQ(RecGov::formatDay(Day(2025, 12, 31)), "December 31, 2025");
    // 2025-07-04 12:00 UTC in a calendar at UTC.
    EXPECT_EQ(RecGov::formatDate(1751630400.0, Calendar::fixedOffset(0)), "July 4, 2025");
}

}  // namespace
}  // namespace tarnbell
