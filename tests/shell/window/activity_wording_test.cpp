// The activity sentences: the width-fitting rule, shortened names, worded durations, and every
// sentence kind at its longest inputs fitting the panel's line in the real font.

#include <gtest/gtest.h>

#include "core/model/campground_catalog.h"
#include "core/model/campgrounds.h"
#include "shell/window/activity_wording.h"
#include "tests/shell/window/fixed_measure.h"

namespace tarnbell {
namespace {

using testing::FixedMeasure;

Card card(std::string site, std::string startISO, std::string endISO) {
    Card c;
    c.campground = "Upper Pines";
    c.site = std::move(site);
    c.startISO = std::move(startISO);
    c.endISO = std::move(endISO);
    return c;
}

TEST(ActivityWording, FittingPicksTheFirstVariantThatFitsBothLimits) {
    FixedMeasure narrow(7);  // 268 points hold 38 characters
    FixedMeasure wide(1);
    EXPECT_EQ(fittedPhrase({"Site 12 opened for your dates", "A site opened for your dates"}, wide),
              "Site 12 opened for your dates");
    // 39 characters: within 41 characters but wider than 268 points in the narrow measure.
    std::string long39 = "Site 1234567890 opened for your dates!!";
    ASSERT_EQ(characterCount(long39), 39);
    EXPECT_EQ(fittedPhrase({long39, "short"}, narrow), "short");
    EXPECT_EQ(fittedPhrase({long39, "short"}, wide), long39);
    EXPECT_EQ(fittedPhrase({std::string(50, 'a'), std::string(45, 'b')}, wide),
              std::string(45, 'b'));
    EXPECT_EQ(fittedPhrase({}, wide), "");
    // A 30-character site makes the first variant 57 characters long.
    EXPECT_EQ(yourDatesOpenedText(std::string(30, '9'), wide), "A site opened for your dates");
    EXPECT_EQ(yourDatesBookedText("7", wide), "Someone booked site 7 for your dates");
    // The second variant has 40 characters but is 280 points wide in the narrow measure.
    EXPECT_EQ(yourDatesBookedText("123456789", wide), "Site 123456789 was booked for your dates");
    EXPECT_EQ(yourDatesBookedText("123456789", narrow), "A site was booked for your dates");
}

TEST(ActivityWording, ShortenedTextsAndNames) {
    FixedMeasure wide(1);
    FixedMeasure narrow(7);
    EXPECT_EQ(shortenedLogText("9:05 PM Upper Pines", 41), "Upper Pines");
    EXPECT_EQ(shortenedLogText("12:01:09 AM Lower Pines", 41), "Lower Pines");
    EXPECT_EQ(shortenedLogText("19:05 Camp", 41), "19:05 Camp");
    EXPECT_EQ(shortenedLogText(std::string(50, 'x'), 24), std::string(23, 'x') + "…");
    EXPECT_EQ(characterCount(shortenedLogText("Café Pines Grande", 5)), 5);
    EXPECT_EQ(shortenedLogText("Pines", 0), "…");

    EXPECT_EQ(fittedName("Checked ", "North Pines Campground", wide), "Checked North Pines");
    EXPECT_EQ(fittedName("Checked ", "North Pines campground", wide), "Checked North Pines");
    EXPECT_EQ(fittedName("Checked ", "Campground Loop", wide), "Checked Campground Loop");
    std::string longName(60, 'n');
    // The name never takes more than 41 minus the prefix, even where more would fit.
    EXPECT_EQ(fittedName("Back to checking ", longName, wide),
              "Back to checking " + std::string(23, 'n') + "…");
    // In the narrow measure 38 characters fit: the prefix's 8 and 30 of the name.
    EXPECT_EQ(fittedName("Checked ", longName, narrow), "Checked " + std::string(29, 'n') + "…");
}

TEST(ActivityWording, DurationsAndCartedTimesAreWorded) {
    struct Case {
        double seconds;
        const char* text;
    };
    const Case durations[] = {
        {0, "It was open for 10 seconds"},
        {44, "It was open for 40 seconds"},
        {45, "It was open for 50 seconds"},
        {60, "It was open for 1 minute"},
        {95, "It was open for 1 minute, 40 seconds"},
        {119, "It was open for 2 minutes"},
        {599, "It was open for 10 minutes"},
        {610, "It was open for 10 minutes"},
        {3590, "It was open for 59 minutes"},
        {3600, "It was open for 1 hour"},
        {3659, "It was open for 1 hour, 1 minute"},
        {90000, "It was open for 1 day, 1 hour"},
        {172800, "It was open for 2 days"},
        {-30, "It was open for 10 seconds"},
    };
    for (const Case& c : durations) {
        EXPECT_EQ(openDurationText(c.seconds), c.text) << c.seconds;
    }
    EXPECT_EQ(cartedText(0.4), "Added to your cart in 1 second");
    EXPECT_EQ(cartedText(1.49), "Added to your cart in 1 second");
    EXPECT_EQ(cartedText(1.5), "Added to your cart in 2 seconds");
    EXPECT_EQ(cartedText(3.6), "Added to your cart in 4 seconds");
    EXPECT_EQ(moreSitesText(1, false), "and 1 more site opened");
    EXPECT_EQ(moreSitesText(1, true), "and 1 more site was booked");
    EXPECT_EQ(moreSitesText(3, true), "and 3 more sites were booked");
}

TEST(ActivityWording, OtherDatesNameTheWeekdayAndTheRangeAcrossTheYear) {
    FixedMeasure wide(1);
    EXPECT_EQ(weekdayAbbreviation("2025-07-05"), "Sat");
    EXPECT_EQ(weekdayAbbreviation("2026-12-31"), "Thu");
    EXPECT_EQ(weekdayAbbreviation(""), "");
    EXPECT_EQ(otherDatesText(card("42", "2025-07-04", "2025-07-05"), false, wide),
              "Site 42 opened for Fri July 4–6");
    // The last night is 1 January: the stay ends on the 2nd of the next year's first month.
    EXPECT_EQ(otherDatesText(card("7", "2026-12-30", "2027-01-01"), true, wide),
              "Site 7 booked for Wed Dec 30 – Jan 2");
    EXPECT_EQ(otherDatesText(card("7", "2026-12-30", "bad"), false, wide),
              "Site 7 opened for other dates");
}

// Every sentence kind at its longest realistic inputs fits the panel's line in the real font.
TEST(ActivityWording, LongestInputsFitTheLineInThePanelsFont) {
    FontTextMeasure font;
    std::vector<std::string> names;
    for (const auto& entry : CampgroundCatalog::shared().entries()) {
        names.push_back(entry.displayName);
    }
    for (const std::string& name : Campgrounds::names()) {
        names.push_back(name);
    }
    ASSERT_FALSE(names.empty());
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    names.resize(std::min<size_t>(names.size(), 20));
    auto fitsLine = [&](const std::string& line) {
        return characterCount(line) <= ACTIVITY_LINE_CHARACTERS &&
               font.width(QString::fromStdString(line)) <= ACTIVITY_LINE_WIDTH;
    };
    for (const std::string& name : names) {
        for (const char* prefix : {"Checked ", "Back to checking ", "Started watching "}) {
            std::string line = fittedName(prefix, name, font);
            EXPECT_TRUE(fitsLine(line)) << line;
        }
    }
    for (const std::string& site :
         {std::string("999"), std::string("A123"), std::string(12, 'W')}) {
        EXPECT_TRUE(fitsLine(yourDatesOpenedText(site, font))) << site;
        EXPECT_TRUE(fitsLine(yourDatesBookedText(site, font))) << site;
        EXPECT_TRUE(fitsLine(otherDatesText(card(site, "2026-09-28", "2026-10-30"), true, font)));
    }
    EXPECT_TRUE(fitsLine(cartedText(21.7)));
    EXPECT_TRUE(fitsLine(moreSitesText(999, true)));
}

}  // namespace
}  // namespace tarnbell
