/*
 * Exercises the functions that turn date ranges into drawn lines and into stored objects.
 * packLanes places ranges in lanes, hueOf gives them colours and washDays collects the days to
 * tint. A pending range is merged into the list by commitPendingRanges, and rangeObjects and
 * parseUISearchLines write the list out and read it back. The functions take their state as
 * arguments. IDs are handed out by passing in the next free number and taking the updated one
 * back, so a caller must carry that number forward.
 */
#include "core/model/ui_search_line.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/base/json_reader.h"

namespace tarnbell {
namespace {

using namespace UISearchLines;

JSONValue json(const std::string& text) {
    std::optional<JSONValue> value = JSONReader::parse(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value.value_or(JSONValue());
}

Day june(int d) {
    return Day(2025, 6, d);
}

// The booked mark is a JSON object and not a flag. Its contents are the same each time, so two
// booked lines built here differ only in the other arguments.
UISearchLine line(Day start, Day end, int id, int min = 1, std::vector<std::string> names = {},
                  bool booked = false) {
    UISearchLine l;
    l.start = start;
    l.end = end;
    l.id = id;
    l.min = min;
    l.campgroundNames = std::move(names);
    if (booked)
        l.booked = json(R"({"when":"1:00:00 PM","confirmation":"C"})");
    return l;
}

std::vector<std::pair<int, int>> idsAndLanes(const std::vector<UIPlacedSearchLine>& placed) {
    std::vector<std::pair<int, int>> out;
    for (const auto& p : placed)
        out.emplace_back(p.line.id, p.lane);
    return out;
}

TEST(UISearchLines, DayRelations) {
    UISearchLine a = line(june(1), june(3), 1);
    EXPECT_TRUE(covers(a, june(1)));
    EXPECT_TRUE(covers(a, june(3)));
    EXPECT_FALSE(covers(a, june(4)));
    EXPECT_TRUE(overlaps(a, line(june(3), june(5), 2)));  // touching at the check-out day
    EXPECT_FALSE(overlaps(a, line(june(4), june(5), 2)));
    EXPECT_TRUE(drawable(a));
    // A range that starts and ends on the same day can still be drawn; a reversed or absent one
    // cannot.
    EXPECT_TRUE(drawable(line(june(2), june(2), 1)));
    EXPECT_FALSE(drawable(line(june(3), june(2), 1)));
    EXPECT_FALSE(drawable(std::nullopt));
    EXPECT_EQ(rawValue(UISearchLineKind::ghost), "ghost");
}

TEST(UISearchLines, DraftLineFollowsThePick) {
    UIDraftInput single;
    // With just a start picked, the draft runs to the next day, 10 to 11 June, and takes the
    // placeholder id -1.
    single.pendingStart = june(10);
    std::optional<UISearchLine> drawn = draftLine(single);
    ASSERT_TRUE(drawn);
    EXPECT_EQ(drawn->start, june(10));
    EXPECT_EQ(drawn->end, june(11));
    EXPECT_EQ(drawn->id, -1);
    EXPECT_TRUE(drawn->ghost);

    UIDraftInput backwards = single;
    // Hovering before the picked day swaps the ends, so picking the 10th and hovering over the 7th
    // gives 7 to 10 June and not a reversed range.
    backwards.hoverDay = june(7);
    drawn = draftLine(backwards);
    EXPECT_EQ(drawn->start, june(7));
    EXPECT_EQ(drawn->end, june(10));

    UIDraftInput pending;
    // A finished pending range comes back unchanged, with its own id 9 instead of -1.
    pending.pendingRange = line(june(2), june(4), 9);
    EXPECT_EQ(draftLine(pending), pending.pendingRange);
    EXPECT_EQ(draftLine(UIDraftInput{}), std::nullopt);
}

TEST(UISearchLines, PackLanesPlacesLiveThenBookedThenTheDraft) {
    UIPackLanesInput input;
    input.ranges = {line(june(5), june(8), 2),  // starts the day the first ends: overlaps
                    line(june(1), june(5), 1), line(june(10), june(12), 3),
                    line(june(9), june(11), 4, 1, {}, true), line(june(20), june(18), 5)};
    std::vector<UIPlacedSearchLine> placed = packLanes(input);
    // Live lines sorted by start; the booked line sees lane 0 taken by the live one.
    EXPECT_EQ(idsAndLanes(placed),
              (std::vector<std::pair<int, int>>{{1, 0}, {2, 1}, {3, 0}, {4, 1}}));
    EXPECT_EQ(placed[3].kind, UISearchLineKind::booked);

    // A ghost goes above every lane in use, whatever it overlaps.
    input.draft.pendingStart = june(28);
    placed = packLanes(input);
    // Lanes 0 and 1 are in use, so the ghost gets lane 2 although no other line covers 28 June.
    // With no ranges at all it starts at lane 0.
    EXPECT_EQ(placed.back().lane, 2);
    EXPECT_EQ(placed.back().kind, UISearchLineKind::ghost);
    EXPECT_EQ(packLanes(UIPackLanesInput{{}, input.draft}).front().lane, 0);

    // A committed-looking pending range is placed like any line.
    input.draft = UIDraftInput{};
    input.draft.pendingRange = line(june(28), june(29), 7);
    placed = packLanes(input);
    EXPECT_EQ(placed.back().kind, UISearchLineKind::draft);
    EXPECT_EQ(placed.back().lane, 0);
    // A reversed pending range is dropped without an error, leaving the four placed lines.
    input.draft.pendingRange = line(june(29), june(28), 7);
    EXPECT_EQ(packLanes(input).size(), 4u);
}

TEST(UISearchLines, EqualLinesKeepTheirInputOrder) {
    UIPackLanesInput input;
    input.ranges = {line(june(1), june(2), 8), line(june(1), june(2), 3),
                    line(june(1), june(2), 5)};
    // The sort by start must be stable. These three ranges tie, so they keep the input order 8, 3,
    // 5 and not the order of their ids, and as they overlap each needs its own lane.
    EXPECT_EQ(idsAndLanes(packLanes(input)),
              (std::vector<std::pair<int, int>>{{8, 0}, {3, 1}, {5, 2}}));
}

TEST(UISearchLines, WashDaysTintRangesWithTheirCheckoutDay) {
    std::vector<UIPlacedSearchLine> placed = {
        {line(june(1), june(3), 1), 0, UISearchLineKind::live},
        {line(june(10), june(12), 2, 1, {}, true), 0, UISearchLineKind::booked},
        {line(june(20), june(19), 3), 0, UISearchLineKind::draft},
        {line(june(3), june(4), -1), 1, UISearchLineKind::ghost}};
    // The live and ghost ranges supply these days and share 3 June, which the set holds once. The
    // booked range and the reversed draft add nothing.
    EXPECT_EQ(washDays(placed), (std::set<Day>{june(1), june(2), june(3), june(4)}));

    const Day start(2020, 1, 1);
    std::set<Day> longRange =
        washDays({{line(start, start.adding(5000), 1), 0, UISearchLineKind::live}});
    // Tinting stops after 800 days counted from the start, so the last day is start plus 799
    // although the range runs for 5000.
    EXPECT_EQ(longRange.size(), 800u);
    EXPECT_EQ(*longRange.rbegin(), start.adding(799));
}

TEST(UISearchLines, ColourSlots) {
    std::vector<UISearchLine> lines;
    for (int i = 1; i <= 6; ++i)
        lines.push_back(line(june(i), june(i + 1), i * 10));
    // The booked line goes in at index 1, so ids 20 to 60 move to indexes 2 to 6. It uses up no
    // colour slot, which is why the line at index 2 still gets slot 2.
    lines.insert(lines.begin() + 1, line(june(1), june(2), 99, 1, {}, true));
    EXPECT_EQ(hueOf(lines, std::nullopt, lines[0]), "var(--s1)");
    EXPECT_EQ(hueOf(lines, std::nullopt, lines[1]), std::nullopt);  // booked
    EXPECT_EQ(hueOf(lines, std::nullopt, lines[2]), "var(--s2)");
    EXPECT_EQ(hueOf(lines, std::nullopt, lines[5]), "var(--s5)");
    EXPECT_EQ(hueOf(lines, std::nullopt, lines[6]), "var(--s5)");  // the sixth shares slot 5
    // A line whose id is not in the list has no colour, and neither has an absent line.
    EXPECT_EQ(hueOf(lines, std::nullopt, line(june(1), june(2), 1234)), std::nullopt);
    EXPECT_EQ(hueOf(lines, std::nullopt, std::nullopt), std::nullopt);
    // Six live lines would call for slot 6, but the slots stop at 5.
    EXPECT_EQ(nextHue(lines), "var(--s5)");

    std::vector<UISearchLine> two = {lines[0], lines[2]};
    EXPECT_EQ(nextHue(two), "var(--s3)");
    EXPECT_EQ(nextHue({}), "var(--s1)");
    // A pending range takes the slot a new line would get, even when its id is a line's.
    EXPECT_EQ(hueOf(two, line(june(1), june(2), 10), two[0]), "var(--s3)");

    EXPECT_FALSE(searchesFull(two));
    // The first six entries are five live lines and one booked, which reaches the limit. The first
    // five hold just four live lines, so there is still room.
    EXPECT_TRUE(searchesFull(std::vector<UISearchLine>(lines.begin(), lines.begin() + 6)));
    EXPECT_FALSE(searchesFull(std::vector<UISearchLine>(lines.begin(), lines.begin() + 5)));
    EXPECT_EQ(liveLines(lines).size(), 6u);
}

TEST(UISearchLines, CampgroundKeysAndSummaries) {
    // The names are sorted before joining, which makes the key independent of their order. The
    // expected string needs its explicit length of 3 because the NUL would otherwise end it after
    // "a".
    EXPECT_EQ(cgKey(std::vector<std::string>{"b", "a"}), std::string("a\0b", 3));
    EXPECT_EQ(cgKey(std::nullopt), "");
    EXPECT_TRUE(sameCG(std::vector<std::string>{"A", "B"}, std::vector<std::string>{"B", "A"}));
    EXPECT_TRUE(sameCG(std::nullopt, std::vector<std::string>{}));
    EXPECT_FALSE(sameCG(std::vector<std::string>{"A"}, std::vector<std::string>{"A", "B"}));
    // Joining with NUL keeps names that contain the other's text apart.
    EXPECT_FALSE(sameCG(std::vector<std::string>{"a b"}, std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(cgSummary({}), "Any campground");
    EXPECT_EQ(cgSummary({"A", "B"}), "A + B");
    // From 1 to 3 June there are two nights, so a minimum of 5 is lowered to 2, while a minimum of
    // 1 already fits.
    EXPECT_EQ(clampedMin(line(june(1), june(3), 1, 5)), 2);
    EXPECT_EQ(clampedMin(line(june(1), june(3), 1, 1)), 1);
}

TEST(UISearchLines, CustomOrderPutsNumbersFirst) {
    OrderedDict<std::string> custom = {
        {"12", "a"}, {"Pines", "b"},      {"3", "c"},          {"007", "d"},
        {"0", "e"},  {"4294967295", "f"}, {"4294967294", "g"}, {"99999999999999999999999", "h"},
        {"", "i"}};
    // Plain whole numbers up to 4294967294 come first in numeric order, and the other keys follow
    // in the order they were inserted. "007" counts as text because of its leading zeros, and
    // 4294967295 because it is one past the limit.
    EXPECT_EQ(customOrder(custom),
              (std::vector<std::string>{"0", "3", "12", "4294967294", "Pines", "007", "4294967295",
                                        "99999999999999999999999", ""}));
}

UICommitContext context(std::set<std::string> enabled) {
    UICommitContext c;
    c.legacyPresets = {"All Yosemite Valley Sites", "Yosemite Valley Premium"};
    c.legacyCampgrounds = {"Upper Pines", "Lower Pines"};
    c.custom = {{"Pines", "1"}, {"12", "2"}};
    c.enabledNames = std::move(enabled);
    return c;
}

TEST(UISearchLines, CurrentEnabledListsSelectedNamesInOfferOrder) {
    UICommitContext c = context({"Pines", "Upper Pines", "12", "Yosemite Valley Premium", "Gone"});
    c.custom.set("Upper Pines", "3");
    // Presets come first, then campgrounds, then custom names in customOrder, so "12" precedes
    // "Pines". "Upper Pines" is now both a campground and a custom name and is listed twice, while
    // "Gone" is not offered and drops out.
    EXPECT_EQ(currentEnabled(c), (std::vector<std::string>{"Yosemite Valley Premium", "Upper Pines",
                                                           "12", "Pines", "Upper Pines"}));
}

TEST(UISearchLines, CanCommitNeedsAPendingRangeASelectionAndRoom) {
    const UICommitContext selected = context({"Upper Pines"});
    const std::optional<UISearchLine> pending = line(june(1), june(2), -1);
    std::vector<UISearchLine> four;
    for (int i = 0; i < 4; ++i)
        four.push_back(line(june(10 + i), june(11 + i), i));
    EXPECT_TRUE(canCommit(selected, pending, four));
    EXPECT_FALSE(canCommit(selected, std::nullopt, four));
    // An enabled name that is not on offer does not count as a selection.
    EXPECT_FALSE(canCommit(context({"Not Offered"}), pending, four));
    std::vector<UISearchLine> five = four;
    five.push_back(line(june(20), june(21), 9));
    EXPECT_FALSE(canCommit(selected, pending, five));
    four.push_back(line(june(20), june(21), 9, 1, {}, true));  // booked lines do not count
    EXPECT_TRUE(canCommit(selected, pending, four));
}

TEST(UISearchLines, CommitMergesOverlappingLinesOfTheSameCampgrounds) {
    const UICommitContext c = context({"Upper Pines", "Lower Pines"});
    std::vector<UISearchLine> ranges = {
        line(june(12), june(14), 1, 3, {"Lower Pines", "Upper Pines"}),
        line(june(11), june(13), 2, 1, {"Wawona"}),
        line(june(12), june(13), 3, 4, {"Upper Pines", "Lower Pines"}, true),
        line(june(20), june(22), 4, 2, {"Upper Pines", "Lower Pines"}),
    };
    // The pending range's id, names and ghost mark do not survive the commit. The new line takes
    // id 5 and the selected names, and its minimum is the larger of 0 and 3.
    UISearchLine pending = line(june(10), june(12), 77, 0, {"Ignored"});
    pending.ghost = true;
    auto committed = commitPendingRanges(c, pending, ranges, 5);
    ASSERT_TRUE(committed);
    EXPECT_EQ(committed->second, 6);
    UISearchLine merged = line(june(10), june(14), 5, 3, {"Upper Pines", "Lower Pines"});
    EXPECT_EQ(committed->first,
              (std::vector<UISearchLine>{merged, ranges[1], ranges[2], ranges[3]}));
}

TEST(UISearchLines, CommitLooksAtEachLineOnce) {
    const UICommitContext c = context({"Upper Pines"});
    // The first line only touches the range once the second has widened it: it stays.
    std::vector<UISearchLine> ranges = {line(june(1), june(5), 1, 1, {"Upper Pines"}),
                                        line(june(5), june(8), 2, 1, {"Upper Pines"})};
    auto committed = commitPendingRanges(c, line(june(6), june(7), -1, 2), ranges, 10);
    ASSERT_TRUE(committed);
    EXPECT_EQ(committed->first, (std::vector<UISearchLine>{
                                    ranges[0], line(june(5), june(8), 10, 2, {"Upper Pines"})}));
    // With nothing selected the result is empty and not an unchanged list, so callers must test it
    // before reading.
    EXPECT_EQ(commitPendingRanges(context({}), line(june(6), june(7), -1), ranges, 10),
              std::nullopt);
}

TEST(UISearchLines, RangeObjectsRoundTrip) {
    UISearchLine plain = line(june(1), june(3), 4, 2);
    JSONValue object = rangeObject(plain);
    // Empty campgrounds and an absent booking are left out instead of being written as empty
    // values. The id is not stored either.
    EXPECT_EQ(object.objectPairs()->keys(), (std::vector<std::string>{"start", "end", "min"}));
    EXPECT_EQ(object, json(R"({"start":"2025-06-01","end":"2025-06-03","min":2})"));

    UISearchLine full = line(june(1), june(3), 4, 5, {"Upper Pines"}, true);
    EXPECT_EQ(rangeObject(full).objectPairs()->keys(),
              (std::vector<std::string>{"start", "end", "min", "campgrounds", "booked"}));

    // Since the stored objects hold no ids, numbering starts at the given 20: the lines become 20
    // and 21, and 22 is the next free id.
    auto [lines, next] = parseUISearchLines(rangeObjects({plain, full}), 20);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(next, 22);
    UISearchLine expectedPlain = plain;
    expectedPlain.id = 20;
    EXPECT_EQ(lines[0], expectedPlain);
    // The minimum comes back through the date-range parser, unclamped.
    EXPECT_EQ(lines[1].min, 5);
    EXPECT_EQ(lines[1].booked, full.booked);
    EXPECT_EQ(lines[1].campgroundNames, full.campgroundNames);
}

TEST(UISearchLines, ParsingSkipsValuesThatAreNoRange) {
    std::vector<JSONValue> values = {
        json(R"("2025-06-01 to 2025-06-02")"),
        json(R"({"start":"bad","end":"2025-06-02"})"),
        json(R"({"start":"2025-06-01","end":"2025-06-04","min":0,"campgrounds":"x","booked":"y"})"),
        json("null"),
    };
    auto [lines, next] = parseUISearchLines(values, 1);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(next, 3);
    // In the text form the second date is the last night, so "2025-06-01 to 2025-06-02" ends on 3
    // June. The object form gives the check-out day itself, and its 4 June is kept.
    EXPECT_EQ(lines[0], line(june(1), june(3), 1));
    // The minimum of 0 is raised to 1, and campgrounds and booked are ignored because they hold
    // plain strings.
    EXPECT_EQ(lines[1], line(june(1), june(4), 2));

    // This reader skips the text form and keeps just the valid object. Skipped values use up no
    // id, so that object gets 1 here and not 2.
    auto [pushed, pushedNext] = parseUISearchLinesFromNativePush(values, 1);
    ASSERT_EQ(pushed.size(), 1u);
    EXPECT_EQ(pushedNext, 2);
    EXPECT_EQ(pushed[0], line(june(1), june(4), 1));
}

TEST(UISearchLines, ArmingKeepsCheckoutOnlyWhileArmed) {
    // The first value of the pair is the armed state. While it is false the check-out flag is
    // forced to false, and otherwise the flag passes through.
    EXPECT_EQ(applyArmed(false, true), std::make_pair(false, false));
    EXPECT_EQ(applyArmed(true, true), std::make_pair(true, true));
    EXPECT_EQ(applyArmed(true, false), std::make_pair(true, false));
}

}  // namespace
}  // namespace tarnbell
