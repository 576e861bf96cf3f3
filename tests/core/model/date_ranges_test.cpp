/*
 * Checks how date range entries are read and how the resulting spans are grouped, labelled and
 * turned into months to fetch. JSON values become entries through dateRangeEntries, and
 * parseDateRanges sorts those into spans and error texts. A span's end is the check-out day, so
 * the last night is the day before; the helpers for membership and months depend on that. Labels
 * also depend on today's year, which onDay pins through the run context.
 */
#include "core/model/date_ranges.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/base/json_reader.h"
#include "core/base/run_context.h"

namespace tarnbell {
namespace {

// Parses test input. A parse failure is reported with the text and a default value is returned, so
// the caller goes on without reading an empty optional. EXPECT is used because ASSERT needs a
// function that returns void.
JSONValue json(const std::string& text) {
    std::optional<JSONValue> value = JSONReader::parse(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value.value_or(JSONValue());
}

// Spans compare with their site filter included, so expected values carry the same any() filter
// that parsed ones are expected to have.
Span span(Day start, Day end, int min) {
    return Span{start, end, min, SiteFilter::any()};
}

// Runs `body` with the run context's today fixed at `today`.
template <typename F>
void onDay(Day today, F&& body) {
    auto context = RunContext::make();
    // Both lambdas capture the day by value, so the stored function does not depend on the
    // parameter of onDay.
    context->update([today](RunContext::Values& v) { v.today = [today] { return today; }; });
    // The body runs inside withValue, since the fixed day belongs to this context; code called
    // outside it does not get that day from here.
    context->withValue(std::forward<F>(body));
}

// One row of the entry table. A row with neither span nor error states that the entry is skipped
// silently, as blank text, an array and null are.
struct EntryCase {
    // Serves as the label from which the test name is made, so it must stay distinct from the
    // other labels even after punctuation becomes underscores.
    const char* what;
    const char* entry;  // one element of "date_ranges", as JSON text
    std::optional<Span> span;
    std::optional<std::string> error;
};

class DateRangeEntryTest : public ::testing::TestWithParam<EntryCase> {};

// Sends one entry through both steps, from JSON to entry and from entry to result. The side a row
// leaves empty is checked as well, so an entry that yields a span and an error together fails.
TEST_P(DateRangeEntryTest, ParsesToTheSpanOrTheErrorText) {
    const EntryCase& c = GetParam();
    ParsedDateRanges parsed = parseDateRanges(dateRangeEntries({json(c.entry)}));
    if (c.span) {
        // ASSERT ends the test here if the count is wrong, before spans[0] is read.
        ASSERT_EQ(parsed.spans.size(), 1u) << c.entry;
        EXPECT_EQ(parsed.spans[0], *c.span);
    } else {
        EXPECT_TRUE(parsed.spans.empty()) << c.entry;
    }
    if (c.error) {
        ASSERT_EQ(parsed.errors.size(), 1u) << c.entry;
        EXPECT_EQ(parsed.errors[0], *c.error);
    } else {
        // The streamed text is evaluated only when the check fails, which means errors has an
        // element and front() is valid.
        EXPECT_TRUE(parsed.errors.empty()) << c.entry << ": " << parsed.errors.front();
    }
}

// JUL5 and JUL7 appear as check-out days in the legacy rows, one day after the last night written
// in the text.
const Day JUL4(2025, 7, 4), JUL5(2025, 7, 5), JUL6(2025, 7, 6), JUL7(2025, 7, 7);

// For objects, "min" never fails an entry: 0, -5, "two", true and null all become 1, 2.9 is cut to
// 2, and a huge value stops at 2147483647. It is not limited by the length of the stay, so 9
// survives on two nights. Legacy text is stricter: only a final "min" followed by digits that fit
// is taken off. In "min 2.5" nothing is removed, so the leftover words spoil the second date. A
// legacy range may name one day twice, because its end is moved on by one; an object with equal
// days is an error.
INSTANTIATE_TEST_SUITE_P(
    Entries, DateRangeEntryTest,
    ::testing::Values(
        // Object entries: "end" is the check-out day.
        EntryCase{"object",
                  R"({"start":"2025-07-04","end":"2025-07-06","min":2})",
                  span(JUL4, JUL6, 2),
                  {}},
        EntryCase{"object trims",
                  R"({"start":" 2025-07-04\n","end":"\t2025-07-06 ","min":" 3 "})",
                  span(JUL4, JUL6, 3),
                  {}},
        EntryCase{"min text",
                  R"({"start":"2025-07-04","end":"2025-07-06","min":"4"})",
                  span(JUL4, JUL6, 4),
                  {}},
        EntryCase{"min 0",
                  R"({"start":"2025-07-04","end":"2025-07-06","min":0})",
                  span(JUL4, JUL6, 1),
                  {}},
        EntryCase{"min 1",
                  R"({"start":"2025-07-04","end":"2025-07-06","min":1})",
                  span(JUL4, JUL6, 1),
                  {}},
        EntryCase{"min negative",
                  R"({"start":"2025-07-04","end":"2025-07-06","min":-5})",
                  span(JUL4, JUL6, 1),
                  {}},
        EntryCase{"min word",
                  R"({"start":"2025-07-04","end":"2025-07-06","min":"two"})",
                  span(JUL4, JUL6, 1),
                  {}},
        EntryCase{
            "min absent", R"({"start":"2025-07-04","end":"2025-07-06"})", span(JUL4, JUL6, 1), {}},
        EntryCase{"min null",
                  R"({"start":"2025-07-04","end":"2025-07-06","min":null})",
                  span(JUL4, JUL6, 1),
                  {}},
        EntryCase{"min 2.9",
                  R"({"start":"2025-07-04","end":"2025-07-06","min":2.9})",
                  span(JUL4, JUL6, 2),
                  {}},
        EntryCase{"min 3e0 text",
                  R"({"start":"2025-07-04","end":"2025-07-06","min":"3e0"})",
                  span(JUL4, JUL6, 3),
                  {}},
        EntryCase{"min true",
                  R"({"start":"2025-07-04","end":"2025-07-06","min":true})",
                  span(JUL4, JUL6, 1),
                  {}},
        EntryCase{"min beyond nights",
                  R"({"start":"2025-07-04","end":"2025-07-06","min":9})",
                  span(JUL4, JUL6, 9),
                  {}},
        EntryCase{"huge min",
                  R"({"start":"2025-07-04","end":"2025-07-06","min":9000000000000})",
                  span(JUL4, JUL6, 2147483647),
                  {}},
        EntryCase{"past range",
                  R"({"start":"1999-01-01","end":"1999-01-02"})",
                  span(Day(1999, 1, 1), Day(1999, 1, 2), 1),
                  {}},
        EntryCase{"same day",
                  R"({"start":"2025-07-04","end":"2025-07-04","min":2})",
                  {},
                  "In '2025-07-04 to 2025-07-04' the check-out day must come after the first "
                  "night."},
        EntryCase{"end first",
                  R"({"start":"2025-07-06","end":"2025-07-04"})",
                  {},
                  "In '2025-07-06 to 2025-07-04' the check-out day must come after the first "
                  "night."},
        EntryCase{"object bad day",
                  R"({"start":"2025-7-4","end":"2025-07-06"})",
                  {},
                  "The dates in '2025-7-4 to 2025-07-06' did not make sense."},
        EntryCase{"object label trimmed",
                  R"({"start":"  2025-02-30 ","end":"2025-03-02"})",
                  {},
                  "The dates in '2025-02-30 to 2025-03-02' did not make sense."},
        EntryCase{"object missing end",
                  R"({"start":"2025-07-04"})",
                  {},
                  "The dates in '2025-07-04 to ' did not make sense."},
        EntryCase{"object number start",
                  R"({"start":20250704,"end":"2025-07-06"})",
                  {},
                  "The dates in '20250704 to 2025-07-06' did not make sense."},
        EntryCase{"empty object", R"({})", {}, "The dates in ' to ' did not make sense."},
        // Legacy one-line entries: the second date is the last night.
        EntryCase{"legacy one night", R"("2025-07-04 to 2025-07-04")", span(JUL4, JUL5, 1), {}},
        EntryCase{"legacy dash MIN", R"("2025-07-04 - 2025-07-06 MIN 3")", span(JUL4, JUL7, 3), {}},
        EntryCase{"legacy comma", R"("2025-07-04,2025-07-05")", span(JUL4, JUL6, 1), {}},
        EntryCase{"legacy min 0", R"("2025-07-04 to 2025-07-05 min 0")", span(JUL4, JUL6, 1), {}},
        EntryCase{"legacy last min",
                  R"("2025-07-04 to 2025-07-05 min x min 2")",
                  {},
                  "The dates in '2025-07-04 to 2025-07-05 min x' did not make sense."},
        EntryCase{"legacy min not digits",
                  R"("2025-07-04 to 2025-07-05 min 2.5")",
                  {},
                  "The dates in '2025-07-04 to 2025-07-05 min 2.5' did not make sense."},
        EntryCase{"legacy min overflow",
                  R"("2025-07-04 to 2025-07-05 min 99999999999999999999")",
                  {},
                  "The dates in '2025-07-04 to 2025-07-05 min 99999999999999999999' did not "
                  "make sense."},
        EntryCase{"legacy no separator",
                  R"("2025-07-04 2025-07-06")",
                  {},
                  "Could not read '2025-07-04 2025-07-06'."},
        EntryCase{"legacy no separator min",
                  R"("  2025-07-04 2025-07-06 min 2 ")",
                  {},
                  "Could not read '2025-07-04 2025-07-06'."},
        EntryCase{"legacy short month",
                  R"("2025-7-4 to 2025-07-06")",
                  {},
                  "The dates in '2025-7-4 to 2025-07-06' did not make sense."},
        EntryCase{"legacy impossible day",
                  R"("2025-02-30 to 2025-03-02")",
                  {},
                  "The dates in '2025-02-30 to 2025-03-02' did not make sense."},
        EntryCase{"legacy backwards",
                  R"("2025-07-06 to 2025-07-04")",
                  {},
                  "In '2025-07-06 to 2025-07-04' the check-out day must come after the first "
                  "night."},
        // " to " is looked for before " - ": the dashes of the dates never split.
        EntryCase{"legacy to wins",
                  R"("2025-07-04 to 2025-07-06 - x")",
                  {},
                  "The dates in '2025-07-04 to 2025-07-06 - x' did not make sense."},
        EntryCase{"legacy number", R"(20250704)", {}, "Could not read '20250704'."},
        EntryCase{"legacy boolean", R"(true)", {}, "Could not read 'true'."},
        EntryCase{"legacy blank", R"("  \n ")", {}, {}},
        EntryCase{"array", R"(["2025-07-04 to 2025-07-05"])", {}, {}},
        EntryCase{"null", R"(null)", {}, {}}),
    [](const ::testing::TestParamInfo<EntryCase>& info) {
        // Test names may hold only letters, digits and underscores, so other characters are
        // replaced: "min 2.9" becomes "min_2_9".
        std::string name;
        // The cast matters because isalnum is undefined for a negative char.
        for (const char* p = info.param.what; *p; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

// Every value gives exactly one entry, so positions are kept. Inside an object, numbers turn into
// text, a missing or array field turns into empty text, and unrelated keys are ignored. A missing
// "min" stays nullopt rather than becoming empty text.
TEST(DateRanges, EntriesOfEveryJSONKind) {
    std::vector<JSONValue> values = {json(R"({"start":"a","end":7,"min":1.5,"campgrounds":["x"]})"),
                                     json(R"({"end":[1]})"),
                                     json(R"("2025-07-04 to 2025-07-05")"),
                                     json("3"),
                                     json("2.0"),
                                     json("false"),
                                     json("[]"),
                                     json("null")};
    // The number 2.0 keeps its written form instead of shrinking to "2", so an error message can
    // quote what was typed. An array and null become blank legacy entries, which parseDateRanges
    // then skips.
    std::vector<DateRangeEntry> expected = {DateRangeEntry::fields("a", "7", "1.5"),
                                            DateRangeEntry::fields("", "", std::nullopt),
                                            DateRangeEntry::legacy("2025-07-04 to 2025-07-05"),
                                            DateRangeEntry::legacy("3"),
                                            DateRangeEntry::legacy("2.0"),
                                            DateRangeEntry::legacy("false"),
                                            DateRangeEntry::legacy(""),
                                            DateRangeEntry::legacy("")};
    EXPECT_EQ(dateRangeEntries(values), expected);
}

TEST(DateRanges, GoodAndBadEntriesKeepEntryOrder) {
    // Five entries give two spans and two errors; the blank one in the middle adds to neither
    // list. A bad entry does not stop the ones after it from being read.
    ParsedDateRanges parsed = parseDateRanges({
        DateRangeEntry::legacy("nonsense"),
        DateRangeEntry::fields("2025-07-04", "2025-07-06", "2"),
        DateRangeEntry::legacy(""),
        DateRangeEntry::fields("2025-07-09", "2025-07-08"),
        DateRangeEntry::legacy("2025-08-01 to 2025-08-02"),
    });
    // The legacy entry names August 2 as its last night, so its span ends on August 3, while the
    // object-style entry keeps its end as written.
    EXPECT_EQ(parsed.spans,
              (std::vector<Span>{span(JUL4, JUL6, 2), span(Day(2025, 8, 1), Day(2025, 8, 3), 1)}));
    EXPECT_EQ(parsed.errors,
              (std::vector<std::string>{
                  "Could not read 'nonsense'.",
                  "In '2025-07-09 to 2025-07-08' the check-out day must come after the first "
                  "night."}));
}

TEST(DateRanges, RangeDayIsStrict) {
    // 2024 is a leap year, so this day exists; the same day in 2025 is among the refused texts
    // below.
    EXPECT_EQ(parseRangeDay("2024-02-29"), Day(2024, 2, 29));
    EXPECT_EQ(parseRangeDay(" 2025-12-31\r\n"), Day(2025, 12, 31));
    // Trimming also covers the no-break space and the ideographic space, not just ASCII blanks.
    EXPECT_EQ(parseRangeDay("\u00A02025-01-01\u3000"), Day(2025, 1, 1));
    // "+025-01-01" has the right length and dashes in the right places, so each position must be
    // checked for a digit; a lenient number reader would accept the sign. The calendar is checked
    // too: April 31 and year 0 are refused.
    for (const char* bad : {"2025-02-29", "2025-13-01", "2025-00-10", "2025-01-00", "2025-04-31",
                            "0000-01-01", "2025-1-01", "25-01-01", "2025-01-01-", "2025/01/01",
                            "2025-0a-01", "+025-01-01", "2025-01-01T00:00", "", "-2025-01-01"}) {
        EXPECT_EQ(parseRangeDay(bad), std::nullopt) << bad;
    }
}

// Text is tried as an integer first and as a floating number second, the latter cut towards zero,
// so -2.9 gives -2. The order matters for 9223372036854775807: as a double it would round up to
// 2^63 and be refused. Overflow such as 1e999 gives nullopt, while underflow such as 1e-999 gives
// 0. Spaces are refused here, so the " 3 " of an object entry must be trimmed before it gets this
// far.
TEST(DateRanges, RangeIntReadsIntegersThenNumbers) {
    struct Case {
        const char* text;
        std::optional<int64_t> value;
    } cases[] = {
        {"42", 42},
        {"+7", 7},
        {"-3", -3},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"2.9", 2},
        {"-0.5", 0},
        {"-2.9", -2},
        {"1e3", 1000},
        {"+1.5E1", 15},
        {"0x10", 16},
        {".5", 0},
        {"9223372036854775808", std::nullopt},  // 2^63 as a number is out of range too
        {"-9223372036854775809", INT64_MIN},    // a double that rounds to -2^63
        {"1e19", std::nullopt},
        {"1e999", std::nullopt},
        {"1e-999", 0},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {" 2", std::nullopt},
        {"2 ", std::nullopt},
        {"2x", std::nullopt},
        {"", std::nullopt},
        {"+-2", std::nullopt},
        {"two", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseRangeInt(c.text), c.value) << c.text;
}

// A run holds its first and last day, both included, so a lone day appears twice.
TEST(DateRanges, GroupConsecutiveMakesRunsAcrossMonthEnds) {
    // Out of order and with July 2 repeated, so the input must be sorted and the duplicate must
    // not break the run. July 4 is missing, which starts a second run at July 5.
    std::vector<Day> days = {Day(2025, 7, 3), Day(2025, 7, 1), Day(2025, 7, 2), Day(2025, 7, 2),
                             Day(2025, 7, 5)};
    EXPECT_EQ(groupConsecutive(days), (std::vector<DayRun>{{Day(2025, 7, 1), Day(2025, 7, 3)},
                                                           {Day(2025, 7, 5), Day(2025, 7, 5)}}));
    // February 28 and March 1 stay apart because 2024 has a February 29 between them, whereas
    // December 31 and January 1 join across the year.
    std::set<Day> acrossYear = {Day(2024, 12, 31), Day(2025, 1, 1), Day(2024, 2, 28),
                                Day(2024, 3, 1)};
    EXPECT_EQ(groupConsecutive(acrossYear),
              (std::vector<DayRun>{{Day(2024, 2, 28), Day(2024, 2, 28)},
                                   {Day(2024, 3, 1), Day(2024, 3, 1)},
                                   {Day(2024, 12, 31), Day(2025, 1, 1)}}));
    // The type is spelled out because both vectors and sets are accepted, and a bare {} would not
    // say which is meant.
    EXPECT_TRUE(groupConsecutive(std::vector<Day>{}).empty());
}

// stayWhen takes the first and last night and prints the day after the last one: nights July 4 and
// 5 read as July 4 to July 6. A year is added only to a day outside the current year, so nights
// December 30 and 31 of 2025 show 2026 on the check-out day alone.
TEST(DateRanges, StayLabelsNameTheCheckoutDayAndOtherYears) {
    // Without a fixed today these labels would gain a year as soon as the tests ran in a year
    // other than 2025.
    onDay(Day(2025, 3, 1), [] {
        EXPECT_EQ(stayWhen(JUL4, JUL5), "Fri, Jul 4 \u2192 Sun, Jul 6");
        EXPECT_EQ(stayWhen(Day(2025, 12, 30), Day(2025, 12, 31)),
                  "Tue, Dec 30 \u2192 Thu, Jan 1, 2026");
        EXPECT_EQ(prettyDate(Day(2026, 1, 2)), "Fri, Jan 2, 2026");
        EXPECT_EQ(prettyDate(JUL4), "Fri, Jul 4");
    });
    // dayText is given the year to compare with, so it can be called outside onDay. 2025 differs
    // from 2024 and is appended; in the next line the years match and it is left off.
    EXPECT_EQ(dayText(JUL4, "EEE, MMM d", 2024), "Fri, Jul 4, 2025");
    EXPECT_EQ(dayText(JUL4, "MMMM d", 2025), "July 4");
}

// For a span from July 4 to July 6, the nights are the 4th and 5th, so the 6th is outside. With no
// spans, no day is inside.
TEST(DateRanges, DateInAnyRangeLeavesTheCheckoutDayOut) {
    std::vector<Span> spans = {span(JUL4, JUL6, 1)};
    EXPECT_TRUE(dateInAnyRange(JUL4, spans));
    EXPECT_TRUE(dateInAnyRange(JUL5, spans));
    EXPECT_FALSE(dateInAnyRange(JUL6, spans));
    EXPECT_FALSE(dateInAnyRange(Day(2025, 7, 3), spans));
    EXPECT_FALSE(dateInAnyRange(JUL4, {}));
}

TEST(DateRanges, MonthsToFetchCoverEveryNightOnce) {
    // The nights are June 30 and July 1, so a stay of two nights needs two months.
    EXPECT_EQ(monthsToFetch({span(Day(2025, 6, 30), Day(2025, 7, 2), 1)}),
              (std::vector<Day>{Day(2025, 6, 1), Day(2025, 7, 1)}));
    // Check-out is August 1 but the last night is July 31. Counting the check-out day would fetch
    // August for nothing.
    EXPECT_EQ(monthsToFetch({span(Day(2025, 7, 1), Day(2025, 8, 1), 1)}),
              (std::vector<Day>{Day(2025, 7, 1)}));
    // The first span gives December, January and February. The second gives only November, as its
    // last night is November 30, and the third repeats January. The result is sorted, with each
    // month listed once, whatever the order of the spans.
    EXPECT_EQ(
        monthsToFetch({span(Day(2025, 12, 20), Day(2026, 2, 2), 1),
                       span(Day(2025, 11, 5), Day(2025, 12, 1), 1),
                       span(Day(2026, 1, 1), Day(2026, 1, 2), 1)}),
        (std::vector<Day>{Day(2025, 11, 1), Day(2025, 12, 1), Day(2026, 1, 1), Day(2026, 2, 1)}));
    // A span whose last night lies before its start's month contributes nothing.
    EXPECT_TRUE(monthsToFetch({span(Day(2025, 7, 1), Day(2025, 7, 1), 1)}).empty());
    EXPECT_TRUE(monthsToFetch({}).empty());
}

// With no usable targets the window is 15 days from today. With targets, it becomes one span for
// each month they touch, never starting before today. The resulting spans have a minimum of 1 even
// where the target asked for 2.
TEST(DateRanges, SpontaneousWindows) {
    const Day may10(2025, 5, 10);
    // 15 days on from May 10 is May 25, which is the check-out day and so not a night of the
    // window.
    EXPECT_EQ(spontaneousRanges(may10, std::nullopt),
              (std::vector<Span>{span(may10, Day(2025, 5, 25), 1)}));
    // An empty list is treated like no list; it does not mean that nothing should be searched.
    EXPECT_EQ(spontaneousRanges(may10, std::vector<Span>{}),
              (std::vector<Span>{span(may10, Day(2025, 5, 25), 1)}));
    // Targets that cover no month behave like no targets.
    EXPECT_EQ(
        spontaneousRanges(may10, std::vector<Span>{span(Day(2025, 7, 1), Day(2025, 7, 1), 1)}),
        (std::vector<Span>{span(may10, Day(2025, 5, 25), 1)}));

    // A day in mid-month shows the clipping: July starts on the 10th, while August and September
    // start on the 1st. September runs to October 1 even though its target ends on the 3rd.
    const Day jul10(2025, 7, 10);
    // The target covers only July 20 to 25, yet the window opens today and lasts to the end of
    // July, because a target selects months rather than days.
    EXPECT_EQ(
        spontaneousRanges(jul10, std::vector<Span>{span(Day(2025, 7, 20), Day(2025, 7, 25), 1)}),
        (std::vector<Span>{span(jul10, Day(2025, 8, 1), 1)}));
    // Whole months from today on; a month wholly past gives nothing.
    EXPECT_EQ(
        spontaneousRanges(jul10, std::vector<Span>{span(Day(2025, 6, 1), Day(2025, 9, 3), 2)}),
        (std::vector<Span>{span(jul10, Day(2025, 8, 1), 1),
                           span(Day(2025, 8, 1), Day(2025, 9, 1), 1),
                           span(Day(2025, 9, 1), Day(2025, 10, 1), 1)}));
}

}  // namespace
}  // namespace tarnbell
