// Which activity lines an activity panel's four rows show, and how a new line slides in.

#include <gtest/gtest.h>

#include "shell/window/log_layout.h"

namespace tarnbell {
namespace {

// A detail makes the line two rows tall; its text is built from the first so that tests can name
// both rows.
ActivityLine line(const std::string& text, double arrived, bool detail = false,
                  LogKind kind = LogKind::activity) {
    ActivityLine made;
    made.text = text;
    if (detail) {
        made.detail = text + " detail";
    }
    made.kind = kind;
    made.arrived = arrived;
    return made;
}

std::vector<double> rowsOf(const std::vector<LogRow>& rows) {
    std::vector<double> result;
    for (const LogRow& row : rows) {
        result.push_back(row.row);
    }
    return result;
}

TEST(LogLayoutTest, SettledLayoutsFillFromTheBottom) {
    struct Case {
        const char* what;
        std::vector<ActivityLine> lines;
        std::vector<std::string> texts;
        std::vector<double> rows;
    };
    // Lines are placed from the newest upwards, with row 3 at the bottom. In the last case c takes
    // rows 2 and 3 and b row 1; a needs two rows but only row 0 is left, so a is dropped and row 0
    // stays empty.
    for (const Case& c : std::vector<Case>{
             {"nothing", {}, {}, {}},
             {"only future lines", {line("a", 50)}, {}, {}},
             {"one line", {line("a", 1)}, {"a"}, {3}},
             {"five lines: the newest four",
              {line("a", 1), line("b", 1), line("c", 1), line("d", 1), line("e", 1)},
              {"b", "c", "d", "e"},
              {0, 1, 2, 3}},
             {"1, 2 and 2 rows",
              {line("a", 1), line("b", 1, true), line("c", 1, true)},
              {"b", "b detail", "c", "c detail"},
              {0, 1, 2, 3}},
             {"2, 1 and 2 rows: the walk stops at the first that does not fit",
              {line("a", 1, true), line("b", 1), line("c", 1, true)},
              {"b", "c", "c detail"},
              {1, 2, 3}},
         }) {
        // At time 10 the lines from 1 have long settled, while the line from 50 has not arrived
        // yet and is left out.
        std::vector<LogRow> rows = LogLayout::rows(c.lines, 10, false);
        std::vector<std::string> texts;
        for (const LogRow& row : rows) {
            texts.push_back(row.text);
        }
        EXPECT_EQ(texts, c.texts) << c.what;
        EXPECT_EQ(rowsOf(rows), c.rows) << c.what;
    }
    std::vector<LogRow> four =
        LogLayout::rows({line("a", 1), line("b", 1), line("c", 1), line("d", 1)}, 10, false);
    // Each row above the bottom one loses 0.12 of opacity.
    EXPECT_EQ(four[0].opacity, 0.64);
    EXPECT_EQ(four[1].opacity, 0.76);
    EXPECT_EQ(four[2].opacity, 0.88);
    EXPECT_EQ(four[3].opacity, 1.0);
}

TEST(LogLayoutTest, ANewLineSlidesInFromBelowAndTheTopRowFadesOut) {
    std::vector<ActivityLine> lines{line("a", 1), line("b", 1), line("c", 1), line("d", 1),
                                    line("e", 10)};
    // 0.125 s old: p = 0.5, e = 0.75.
    std::vector<LogRow> rows = LogLayout::rows(lines, 10.125, false);
    // The slide takes 0.25 s, so 0.125 s is halfway. The outgoing a stays in the list until the
    // slide ends, which makes five rows.
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].text, "a");
    // Going from row 0 to -1, a has covered 0.75 of the way and keeps a quarter of its opacity.
    EXPECT_DOUBLE_EQ(rows[0].row, -0.75);
    EXPECT_NEAR(rows[0].opacity, 0.64 * 0.25, 1e-12);
    EXPECT_EQ(rows[1].text, "b");
    EXPECT_DOUBLE_EQ(rows[1].row, 1 - 0.75);
    // While moving up a row, b also blends towards that row's opacity: 0.76 - 0.09 = 0.67.
    EXPECT_NEAR(rows[1].opacity, 0.76 + 0.75 * (0.64 - 0.76), 1e-12);
    EXPECT_EQ(rows[4].text, "e");
    // The new line starts just below the panel, at row 4: 4 - 0.75 = 3.25.
    EXPECT_DOUBLE_EQ(rows[4].row, 3.25);
    EXPECT_DOUBLE_EQ(rows[4].opacity, 0.75);
    // Reduce Motion settles at once; after 0.25 s it is settled anyway.
    EXPECT_EQ(LogLayout::rows(lines, 10, true).size(), 4u);
    EXPECT_EQ(LogLayout::rows(lines, 10.25, false).size(), 4u);
    // A two-row line pushes by two rows.
    std::vector<ActivityLine> two{line("a", 1), line("b", 10, true)};
    std::vector<LogRow> sliding = LogLayout::rows(two, 10.125, false);
    ASSERT_EQ(sliding.size(), 3u);
    // Here a moves from 3 to 1 and b from 4 to 2, so they stand at 1.5 and 2.5.
    EXPECT_DOUBLE_EQ(sliding[0].row, 3 + 0.75 * (1 - 3));
    EXPECT_DOUBLE_EQ(sliding[1].row, 4 + 0.75 * (2 - 4));
}

TEST(LogLayoutTest, RowTextsAreShortenedToTheLine) {
    const std::string fortyOne(41, 'x');
    const std::string fortyTwo(42, 'y');
    std::vector<LogRow> rows = LogLayout::rows(
        {line(fortyOne, 1), line(fortyTwo, 1), line("9:05 PM Upper Pines", 1)}, 10, false);
    EXPECT_EQ(rows[0].text, fortyOne);
    // The ellipsis counts towards the 41 characters, so 40 letters remain.
    EXPECT_EQ(rows[1].text, std::string(40, 'y') + "…");
    EXPECT_EQ(rows[2].text, "Upper Pines");
}

}  // namespace
}  // namespace tarnbell
