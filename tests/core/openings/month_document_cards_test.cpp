// Cards from real month documents recorded from the reservation service: only "Available"
// nights become cards, never "Open", "Reserved", "NYR" or any other status.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "core/base/service_origin.h"
#include "core/model/site_filter.h"
#include "core/openings/card_pipeline.h"
#include "core/openings/opening_cards.h"
#include "core/service/month_document.h"
#include "tests/support/manual_clock.h"

namespace tarnbell {
namespace {

using testing::ManualClock;

JSONValue readFixture(const std::string& name) {
    std::ifstream file(std::string(TARNBELL_FIXTURES_DIR) + "/" + name, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    std::optional<JSONValue> document = readJSON(bytes.str());
    EXPECT_TRUE(document.has_value()) << name;
    return document.value_or(JSONValue());
}

// Status counts over every night of the document, read straight from the JSON.
std::map<std::string, int> statusCounts(const JSONValue& document) {
    std::map<std::string, int> counts;
    const JSONValue* campsites = document.find("campsites");
    if (campsites == nullptr || campsites->objectPairs() == nullptr) {
        return counts;
    }
    for (const auto& [id, campsite] : *campsites->objectPairs()) {
        const JSONValue* nights = campsite.find("availabilities");
        if (nights == nullptr || nights->objectPairs() == nullptr) {
            continue;
        }
        for (const auto& [night, status] : *nights->objectPairs()) {
            if (const std::string* text = status.stringValue()) {
                ++counts[*text];
            }
        }
    }
    return counts;
}

void setStatus(JSONValue& document, const std::string& campsiteID, const std::string& night,
               const std::string& status) {
    JSONValue* campsite =
        document.objectPairs()->find("campsites")->objectPairs()->find(campsiteID);
    ASSERT_NE(campsite, nullptr) << campsiteID;
    JSONValue* nights = campsite->objectPairs()->find("availabilities");
    ASSERT_NE(nights, nullptr);
    ASSERT_TRUE(nights->objectPairs()->contains(night + "T00:00:00Z"));
    nights->objectPairs()->set(night + "T00:00:00Z", JSONValue(status));
}

// The whole month as one search: September 2023, one night or more, a tent site that is not
// accessible.
const std::vector<Span> SEPTEMBER = {Span{{2023, 9, 1}, {2023, 10, 1}, 1, SiteFilter::any()}};

std::vector<Card> cardsOfMonth(const JSONValue& document, const std::string& campground,
                               const std::string& campgroundID) {
    const std::vector<Opening> openings =
        extractOpenings(&document, campground, campgroundID, SEPTEMBER);
    return cardsForNewOpenings(openings, {}, {}, {}, spansLookup({{campgroundID, SEPTEMBER}}));
}

TEST(MonthDocumentCards, UpperPinesAsRecordedHasNoAvailableNightAndNoCard) {
    // Year 2023, so the labels carry no year.
    ManualClock::make()->run([] {
        const JSONValue document = readFixture("month_232447_2023-09.json");
        const auto counts = statusCounts(document);
        // The recording holds thousands of nights, none "Available": "Open" (first come, first
        // served) and the others must give nothing.
        EXPECT_EQ(counts.count("Available"), 0u);
        EXPECT_GT(counts.at("Open"), 2000);
        EXPECT_GT(counts.at("Reserved"), 3000);
        EXPECT_GT(counts.at("NYR"), 0);
        EXPECT_GT(counts.at("Not Reservable Management"), 0);
        EXPECT_GT(counts.at("Closed"), 0);

        EXPECT_TRUE(extractOpenings(&document, "Upper Pines", "232447", std::nullopt).empty());
        EXPECT_TRUE(cardsOfMonth(document, "Upper Pines", "232447").empty());
    });
}

TEST(MonthDocumentCards, UpperPinesAvailableNightsBecomeTheRightCards) {
    ManualClock::make()->run([] {
        JSONValue document = readFixture("month_232447_2023-09.json");
        // Campsite 100 (site 044, a standard site) was Reserved on the 5th, 6th and 9th and
        // "Open" from the 21st; make the first three Available. Campsite 108 is accessible and
        // campsite 116 an RV site: neither fits a plain tent search.
        ASSERT_TRUE(SiteFilter::any().admits("100", false));
        ASSERT_FALSE(SiteFilter::any().admits("108", false));
        ASSERT_FALSE(SiteFilter::any().admits("116", false));
        for (const char* night : {"2023-09-05", "2023-09-06", "2023-09-09"}) {
            setStatus(document, "100", night, "Available");
        }
        setStatus(document, "108", "2023-09-05", "Available");
        setStatus(document, "116", "2023-09-05", "Available");

        const auto cards = cardsOfMonth(document, "Upper Pines", "232447");
        ASSERT_EQ(cards.size(), 2u);

        Card first;
        first.campground = "Upper Pines";
        first.campgroundID = "232447";
        first.site = "044";
        first.loop = "Upper Pines";
        first.when = "Tue, Sep 5 \u2192 Thu, Sep 7";
        first.nights = 2;
        first.startISO = "2023-09-05";
        first.endISO = "2023-09-06";
        first.url = serviceOrigin() + "/camping/campsites/100";
        first.keys = {"232447|100|2023-09-05", "232447|100|2023-09-06"};
        first.isNew = true;
        first.checkin = "September 5, 2023";
        first.checkout = "September 7, 2023";
        first.isFresh = true;
        EXPECT_EQ(cards[0], first);
        EXPECT_EQ(
            cardLabel(cards[0]),
            "Upper Pines \u00b7 site 044 \u00b7 Tue, Sep 5 \u2192 Thu, Sep 7 \u00b7 2 nights");

        EXPECT_EQ(cards[1].when, "Sat, Sep 9 \u2192 Sun, Sep 10");
        EXPECT_EQ(cards[1].keys, std::vector<std::string>{"232447|100|2023-09-09"});
        EXPECT_EQ(cards[1].checkout, "September 10, 2023");

        // Every night the document marks Available is open, and only those.
        const auto openings = extractOpenings(&document, "Upper Pines", "232447", std::nullopt);
        std::vector<std::string> keys;
        for (const Opening& opening : openings) {
            keys.push_back(opening.key());
        }
        EXPECT_EQ(keys, (std::vector<std::string>{"232447|100|2023-09-05", "232447|100|2023-09-06",
                                                  "232447|100|2023-09-09", "232447|108|2023-09-05",
                                                  "232447|116|2023-09-05"}));
    });
}

TEST(MonthDocumentCards, RecordedAvailableNightsOfACabin) {
    ManualClock::make()->run([] {
        const JSONValue document = readFixture("month_233232_2023-09.json");
        EXPECT_EQ(statusCounts(document).at("Available"), 3);
        const auto cards = cardsOfMonth(document, "Stone Cellar", "233232");
        ASSERT_EQ(cards.size(), 3u);
        const char* whens[] = {"Sun, Sep 10 \u2192 Mon, Sep 11", "Sun, Sep 17 \u2192 Mon, Sep 18",
                               "Sun, Sep 24 \u2192 Mon, Sep 25"};
        for (size_t i = 0; i < cards.size(); ++i) {
            EXPECT_EQ(cards[i].when, whens[i]);
            EXPECT_EQ(cards[i].nights, 1);
            EXPECT_EQ(cards[i].site, "CABIN");
            EXPECT_EQ(cards[i].loop, "STONE CELLAR GUARD STATION");
            EXPECT_EQ(cards[i].url, serviceOrigin() + "/camping/campsites/76304");
        }
        // Single free nights never meet a two-night search.
        const std::vector<Span> twoNights = {Span{{2023, 9, 1}, {2023, 10, 1}, 2}};
        EXPECT_TRUE(fitToSearchLines(cards, spansLookup({{"233232", twoNights}})).empty());
    });
}

}  // namespace
}  // namespace tarnbell
