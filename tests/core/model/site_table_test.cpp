/*
 * Checks the built-in table of campsite facts against the text file that ships with it, and the
 * rules for reading such text. The first test counts the file's rows on its own and compares the
 * totals with the table, and the next two pin chosen campsites and campground IDs. The last two
 * give small inputs directly to SiteTable::build and siteKindFromCharacter, so they do not depend
 * on the shipped data.
 */
#include "core/model/site_table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace tarnbell {
namespace {

// A file that cannot be opened yields an empty string, which the caller must check for before it
// counts rows. Binary mode keeps the line endings as they are on disk.
std::string shippedRows() {
    std::ifstream in(std::string(TARNBELL_DATA_DIR) + "/site_facts.txt", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(SiteTable, BuiltInTableHoldsEveryShippedRow) {
    std::string rows = shippedRows();
    ASSERT_FALSE(rows.empty());
    std::size_t lines = 0;
    std::size_t accessible = 0;
    std::istringstream in(rows);
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) {
            continue;
        }
        ++lines;
        // Third field is the accessible flag.
        std::size_t first = line.find('|');
        std::size_t second = line.find('|', first + 1);
        // In "108|S|1|35|6" second is 5, so the two characters from position 6 are "1|". Including
        // the closing bar keeps a longer value such as "10" from counting.
        accessible += line.compare(second + 1, 2, "1|") == 0 ? 1 : 0;
    }
    // This holds only while each non-empty line has its own ID and can be read, since a skipped or
    // repeated row would leave the table smaller than the line count.
    EXPECT_EQ(SiteTable::count(), lines);
    EXPECT_EQ(SiteTable::count([](const SiteFacts& f) { return f.accessible; }), accessible);
    EXPECT_EQ(SiteTable::count([](const SiteFacts&) { return true; }), lines);
}

TEST(SiteTable, TellingRows) {
    struct Case {
        const char* id;
        SiteFacts facts;
    };
    // An unknown length differs from a recorded zero: site 13 has no length, while 21 and 37 have
    // 0.
    const Case cases[] = {
        {"1", {SiteKind::standard, false, 27, 6}},
        {"3", {SiteKind::tentOnly, false, 18, 6}},
        {"13", {SiteKind::tentOnly, false, std::nullopt, 6}},
        {"21", {SiteKind::tentOnly, false, 0, 6}},
        {"37", {SiteKind::walkTo, false, 0, 6}},
        {"108", {SiteKind::standard, true, 35, 6}},
        {"546", {SiteKind::group, false, 17, 30}},
        {"981", {SiteKind::group, false, std::nullopt, 30}},
        {"712", {SiteKind::management, true, 24, 6}},
        {"10220610", {SiteKind::equestrian, false, 35, 6}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SiteTable::facts(c.id), c.facts) << c.id;
    }
    EXPECT_EQ(SiteTable::facts(""), std::nullopt);
    EXPECT_EQ(SiteTable::facts("0"), std::nullopt);
    // IDs are looked up as written, so the leading space misses row 1.
    EXPECT_EQ(SiteTable::facts(" 1"), std::nullopt);
}

TEST(SiteTable, CoveredCampgrounds) {
    const auto& covered = SiteTable::coveredCampgroundIDs();
    // The loop below names just five of the sixteen IDs, so a change to the covered set has to be
    // reflected in this size as well.
    EXPECT_EQ(covered.size(), 16u);
    for (const char* id : {"232446", "232453", "10004152", "10220609", "10390880"}) {
        EXPECT_EQ(covered.count(id), 1u) << id;
    }
    EXPECT_EQ(covered.count("251869"), 0u);
}

TEST(SiteTableRows, ReadingRules) {
    SiteTable::Map map = SiteTable::build(
        "1|S|0|27|6\n"
        "2|R|1||\n"              // empty numbers are unknown
        "3|T|0|x|6 \n"           // unreadable numbers are unknown
        "4|Standard|0|+20|-1\n"  // only the kind's first character counts
        "5|Z|0|20|6\n"           // unknown kind: skipped
        "6||0|20|6\n"            // empty kind: skipped
        "7|S|0|20\n"             // four fields: skipped
        "8|S|0|20|6|9\n"         // six fields: skipped
        "\n"
        "9|S|true|20|6\r\n"  // only "1" is accessible; a CRLF line reads like an LF one
        "1|G|0|17|30");      // a later row replaces an earlier one
    // Nine distinct IDs go in, 5 to 8 are dropped, and the second row for 1 takes the place of the
    // first, which leaves five.
    EXPECT_EQ(map.size(), 5u);
    EXPECT_EQ(map.at("1"), (SiteFacts{SiteKind::group, false, 17, 30}));
    EXPECT_EQ(map.at("2"), (SiteFacts{SiteKind::rv, true, std::nullopt, std::nullopt}));
    EXPECT_EQ(map.at("3"), (SiteFacts{SiteKind::tentOnly, false, std::nullopt, std::nullopt}));
    // A sign is accepted, so "+20" reads as 20 and -1 stays negative. In row 3, by contrast, the
    // space after the 6 makes that number unreadable.
    EXPECT_EQ(map.at("4"), (SiteFacts{SiteKind::standard, false, 20, -1}));
    EXPECT_EQ(map.at("9"), (SiteFacts{SiteKind::standard, false, 20, 6}));
    for (const char* skipped : {"5", "6", "7", "8"}) {
        EXPECT_EQ(map.count(skipped), 0u) << skipped;
    }
    EXPECT_TRUE(SiteTable::build("").empty());
}

TEST(SiteTableRows, KindLetters) {
    const std::pair<char, SiteKind> letters[] = {
        {'S', SiteKind::standard},   {'T', SiteKind::tentOnly}, {'R', SiteKind::rv},
        {'G', SiteKind::group},      {'W', SiteKind::walkTo},   {'H', SiteKind::hikeTo},
        {'E', SiteKind::equestrian}, {'B', SiteKind::boatIn},   {'C', SiteKind::cabin},
        {'M', SiteKind::management}, {'O', SiteKind::other},
    };
    for (const auto& [letter, kind] : letters) {
        EXPECT_EQ(siteKindFromCharacter(letter), kind) << letter;
    }
    // Letters are case-sensitive. One without a kind gives an empty optional and not
    // SiteKind::other, which has its own letter O.
    EXPECT_EQ(siteKindFromCharacter('s'), std::nullopt);
    EXPECT_EQ(siteKindFromCharacter('X'), std::nullopt);
}

}  // namespace
}  // namespace tarnbell
