/*
 * Checks how LoadTimeline turns recorded events into a text table, and how it builds events from
 * the JSON a page hands back. Expected tables are spelled out in full, so column widths, rounding
 * and the count of clamped rows are all pinned. Parsing tests compare the event list before
 * rendering, where events still stand in arrival order; sorting and relative times appear only in
 * the rendered text.
 */
#include "core/grab/load_timeline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/json_reader.h"

namespace tarnbell {
namespace {

using Clockedness = LoadTimeline::Clockedness;

// Bad JSON fails the test but does not stop it: the caller goes on with a default JSONValue, where
// dereferencing the empty optional would be undefined.
JSONValue answer(std::string_view json) {
    std::optional<JSONValue> value = JSONReader::parse(json);
    EXPECT_TRUE(value) << json;
    return value.value_or(JSONValue());
}

LoadTimeline::Event event(double at, std::string kind, std::string label, std::string detail,
                          Clockedness clock) {
    return LoadTimeline::Event{at, std::move(kind), std::move(label), std::move(detail), clock};
}

// Opens every table that has rows. The count of clamped rows follows it and differs between tests,
// so each test supplies that line itself.
const std::string HEADER_LINES =
    "  TWO CLOCKS. Rows marked ~ were read with performance.now(), which WebKit clamps\n"
    "  to 1ms \u2014 such a row's true time is anywhere in [t, t+1ms), so do NOT difference\n"
    "  one against an unmarked row and believe the result. Unmarked rows are stamped\n"
    "  in native code and are good to well under a microsecond.\n";
// Shows the column widths: 15 characters for the time, 11 for the gap and 12 for the kind, after
// an indent of two.
const std::string LEGEND = "  at             +gap       kind        what\n";

TEST(LoadTimeline, NothingCapturedSaysWhy) {
    const std::string expected =
        "  Nothing was captured. The page-side recorder only runs while 'Dump everything' is "
        "on,\n"
        "  and it is installed at the START of a navigation \u2014 a page already loaded before "
        "it was turned on\n"
        "  has no timeline to give.\n";
    // A timeline built from two empty arrays must read the same as one that was never filled.
    EXPECT_EQ(LoadTimeline().rendered(), expected);
    EXPECT_EQ(LoadTimeline::fromPageAnswer(answer(R"({"events": [], "retro": []})")).rendered(),
              expected);
}

TEST(LoadTimeline, RendersRowsInTimeOrderAgainstTheFirst) {
    LoadTimeline timeline({
        event(100, "nav", "start", "", Clockedness::pageClamped),
        event(100.3, "commit", "committed", "gen=3", Clockedness::appPrecise),
        event(150.5, "resource", "app.js", "cached", Clockedness::pageClamped),
        event(150.5, "resource", "vendor.js", "", Clockedness::pageClamped),
    });
    // Added last but earliest, so it has to become the first row and the zero point for the
    // others.
    timeline.add(event(90, "navigationStart", "request", "", Clockedness::appPrecise));

    // Times count from the earliest event and gaps from the row above: 150.5 - 90 gives 60.5, and
    // 60.5 - 10.3 gives +50.2. The first row has a dash for its gap. A detail follows its label
    // after three spaces, and an empty one leaves no trailing blanks.
    const std::string expected = HEADER_LINES + "  3 of 5 rows are clamped.\n\n" + LEGEND +
                                 "  0.0ms          \u2014          navigationStart request\n"
                                 "  10.0ms~        +10.0      nav         start\n"
                                 "  10.3ms         +0.3       commit      committed   gen=3\n"
                                 "  60.5ms~        +50.2      resource    app.js   cached\n"
                                 "  60.5ms~        +0.0       resource    vendor.js\n";
    EXPECT_EQ(timeline.rendered(), expected);
}

TEST(LoadTimeline, FullColumnsAreFollowedByOneSpace) {
    const LoadTimeline timeline({
        event(0, "exactly12chr", "a", "", Clockedness::appPrecise),
        event(1234567890, "caf\u00e9", "b", "", Clockedness::pageClamped),
    });
    // A value that fills or overruns its column still gets one space: the second time is exactly
    // 15 characters, its gap 13. Padding counts characters and not UTF-8 bytes, so the four
    // letters of the accented word get eight spaces although they take five bytes.
    const std::string expected = HEADER_LINES + "  1 of 2 rows are clamped.\n\n" + LEGEND +
                                 "  0.0ms          \u2014          exactly12chr a\n"
                                 "  1234567890.0ms~ +1234567890.0 caf\u00e9        b\n";
    EXPECT_EQ(timeline.rendered(), expected);
}

TEST(LoadTimeline, ReadsThePageAnswer) {
    // A time may be a number or a string that is a finite decimal number from end to end, so
    // "1.7e1" gives 17 while blanks, units, hexadecimal and doubled signs drop the event. Kind,
    // label and detail accept any JSON value, written out as text; null and absent give an empty
    // string.
    const LoadTimeline timeline = LoadTimeline::fromPageAnswer(answer(R"({
        "events": [
            {"at": 12, "kind": "nav", "label": "start"},
            {"at": "15.5", "kind": "dom", "label": "interactive", "detail": 3},
            {"at": " 16", "kind": "dropped", "label": "leading space"},
            {"at": "16ms", "kind": "dropped", "label": "trailing text"},
            {"at": "", "kind": "dropped", "label": "empty"},
            {"at": "nan", "kind": "dropped", "label": "not a number"},
            {"at": "-inf", "kind": "dropped", "label": "infinite"},
            {"at": "0x10", "kind": "dropped", "label": "hexadecimal"},
            {"at": "+-3", "kind": "dropped", "label": "two signs"},
            {"at": true, "kind": "dropped", "label": "boolean"},
            {"kind": "dropped", "label": "no time"},
            {"at": "1.7e1", "kind": 4.25, "label": null, "detail": [1, "x", false]}
        ],
        "retro": [
            {"at": 12.0, "kind": "nav", "label": "start", "detail": "again"},
            {"at": 12, "kind": "nav", "label": "restart"},
            {"at": "16", "kind": "fetch", "label": {"url": "/a"}, "detail": true}
        ]
    })"));
    // Order is `events` first, then `retro`, unsorted. The retro entry at 12.0 is left out because
    // time, kind and label match an earlier event; its different detail does not count, whereas
    // "restart" differs in label and stays.
    const std::vector<LoadTimeline::Event> expected = {
        event(12, "nav", "start", "", Clockedness::pageClamped),
        event(15.5, "dom", "interactive", "3", Clockedness::pageClamped),
        event(17, "4.25", "", "[1, \"x\", false]", Clockedness::pageClamped),
        event(12, "nav", "restart", "", Clockedness::pageClamped),
        event(16, "fetch", "{\"url\": \"/a\"}", "true", Clockedness::pageClamped),
    };
    EXPECT_EQ(timeline.events(), expected);
}

TEST(LoadTimeline, OnlyArraysOfObjectsCount) {
    // An object with nothing but a time is a valid event. Each array is judged by itself: the
    // stray 5 discards the good element next to it, yet the one in `retro` still counts.
    struct Case {
        const char* what;
        const char* json;
        std::size_t events;
    } cases[] = {
        {"not an object", R"([{"at": 1}])", 0},
        {"events not an array", R"({"events": {"at": 1}, "retro": [{"at": 2}]})", 1},
        {"an element that is not an object spoils its array",
         R"({"events": [{"at": 1}, 5], "retro": [{"at": 2}]})", 1},
        {"retro alone", R"({"retro": [{"at": 2}, {"at": 3}]})", 2},
        {"same time under another label is kept",
         R"({"events": [{"at": 1}, {"at": 1, "label": "x"}]})", 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LoadTimeline::fromPageAnswer(answer(c.json)).events().size(), c.events) << c.what;
    }
}

TEST(LoadTimeline, AnEventSeenInBothArraysGivesOneRow) {
    const LoadTimeline timeline = LoadTimeline::fromPageAnswer(answer(R"({
        "events": [{"at": 40.5, "kind": "paint", "label": "first"}],
        "retro": [{"at": "40.5", "kind": "paint", "label": "first", "detail": "late copy"},
                  {"at": 40.5, "kind": "paint", "label": "second"}]
    })"));
    // The copy from `events` wins, so "late copy" is nowhere in the table, and the string "40.5"
    // matches the number 40.5. The duplicate is missing from the total too: 2 of 2.
    const std::string expected = HEADER_LINES + "  2 of 2 rows are clamped.\n\n" + LEGEND +
                                 "  0.0ms~         \u2014          paint       first\n"
                                 "  0.0ms~         +0.0       paint       second\n";
    EXPECT_EQ(timeline.rendered(), expected);
}

}  // namespace
}  // namespace tarnbell
