// The compose model: calendar taps, the add rules and the six-search limit, suggestions, arming,
// the start request and restore from saved settings.

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "core/base/json_reader.h"
#include "shell/bridge/bridge_request.h"
#include "shell/common/watch_row.h"
#include "shell/compose/compose_model.h"

namespace tarnbell {
namespace {

using Field = ComposeModel::Field;
using Availability = ComposeModel::ArmAvailability;

// A bridge that records every call and answers with the reply it is given.
struct RecordingBridge {
    struct Call {
        std::string method;
        QVariantList arguments;
    };
    std::vector<Call> calls;
    // Unless a test sets another answer, each call succeeds.
    BridgeCallResult answer{QVariantMap{{"ok", true}}};

    // The returned function keeps a pointer to this recorder, so the recorder must stay in place
    // and outlive the model that holds the function; the tests declare it first. The answer is
    // read at the time of the call, which lets a test change it between two starts.
    BridgeCall function() {
        return [this](const std::string& method, const QVariantList& arguments) {
            calls.push_back({method, arguments});
            return answer;
        };
    }
    // The one argument of the last call; it must read as the hub's JSON.
    QVariantMap lastRequest() const {
        EXPECT_FALSE(calls.empty());
        // EXPECT only records the failure and carries on, so this return is needed to keep back()
        // from being called on an empty vector.
        if (calls.empty()) {
            return {};
        }
        EXPECT_EQ(calls.back().method, "start_watching");
        EXPECT_EQ(calls.back().arguments.size(), 1);
        EXPECT_TRUE(bridgeJSONValue(calls.back().arguments.value(0), "settings").ok());
        return calls.back().arguments.value(0).toMap();
    }
};

// JSON as the interface sees it: objects compare without their key order.
QVariant qt(const JSONValue& value) {
    return jsonObject(value);
}

JSONValue json(const std::string& text) {
    auto value = JSONReader::parse(text);
    EXPECT_TRUE(value) << text;
    // Text that does not parse fails the expectation above and then yields a default value, so the
    // helper itself never dereferences an empty result.
    return value.value_or(JSONValue());
}

// Builds a catalog entry whose second and third fields both hold the display text. It is copied
// for each of them, while the other arguments are moved.
CampgroundCatalogEntry entry(std::string id, std::string display, std::string location,
                             std::string area = "") {
    return {std::move(id), display, display, std::move(location), std::move(area)};
}

TEST(ComposeModel, CalendarTaps) {
    // The taps are applied in order to a fresh model, and only the final state is compared.
    // Completing a range sets the minimum to its whole length, as July 9 to 14 gives 5; a tap that
    // only sets a start leaves the minimum alone.
    struct Case {
        std::vector<std::string> taps;
        std::optional<std::string> start;
        std::optional<std::string> end;
        int minNights;
    };
    const Case cases[] = {
        {{"2026-07-04"}, "2026-07-04", std::nullopt, 1},
        {{"2026-07-04", "2026-07-06"}, "2026-07-04", "2026-07-06", 2},
        // An earlier day starts again; the minimum keeps the last range's.
        {{"2026-07-04", "2026-07-06", "2026-07-03"}, "2026-07-03", std::nullopt, 2},
        {{"2026-07-04", "2026-07-04"}, "2026-07-04", std::nullopt, 1},
        {{"2026-07-04", "2026-07-02"}, "2026-07-02", std::nullopt, 1},
        // A complete range always starts again, even on a later day.
        {{"2026-07-04", "2026-07-06", "2026-07-09"}, "2026-07-09", std::nullopt, 2},
        {{"2026-07-04", "2026-07-06", "2026-07-09", "2026-07-14"}, "2026-07-09", "2026-07-14", 5},
        // Across the year.
        {{"2026-12-30", "2027-01-02"}, "2026-12-30", "2027-01-02", 3},
    };
    for (const Case& c : cases) {
        ComposeModel model(nullptr);
        for (const std::string& day : c.taps) {
            model.tapDay(day);
        }
        EXPECT_EQ(model.pendingStart(), c.start) << c.taps.back();
        EXPECT_EQ(model.pendingEnd(), c.end) << c.taps.back();
        EXPECT_EQ(model.minNights(), c.minNights) << c.taps.back();
    }
}

TEST(ComposeModel, EqualWritesNotifyNoOne) {
    ComposeModel model(nullptr);
    QSignalSpy spy(&model, &ComposeModel::changed);
    model.setMinNights(1);
    model.setPendingFilter(SiteFilter::any());
    model.setCampgroundQuery("");
    model.setArmed(true);  // not signed in: stays false
    model.updateAuthState("unknown");
    // One count covers all five writes above, so each of them must have left the value and the
    // observers untouched.
    EXPECT_EQ(spy.count(), 0);
    model.setChosenCampground("Upper Pines");
    // Choosing a campground sends two signals, the second of them for the query text that is
    // filled in to match.
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(1).at(0).value<Field>(), Field::campgroundQuery);
    model.setChosenCampground("Upper Pines");  // the query follows even when the name is the same
    EXPECT_EQ(spy.count(), 2);
    model.setCampgroundQuery("Upper");
    // The name is already chosen, but the typed text has moved away from it, so choosing it again
    // must put the full name back in the query.
    model.setChosenCampground("Upper Pines");
    EXPECT_EQ(model.campgroundQuery(), "Upper Pines");
    // Clearing the choice does not clear the text, so the query can hold a name while nothing is
    // chosen.
    model.setChosenCampground(std::nullopt);
    EXPECT_EQ(model.campgroundQuery(), "Upper Pines");
    spy.clear();
    model.removeDraft(99);  // nothing matched, observers still hear of it
    model.setOnStarted(nullptr);
    // The filter panel's choices change the pending filter in place: heard even when unchanged.
    model.replacePendingEquipment(Equipment::tent());
    model.replacePendingAccessibility(Accessibility::notIncluded);
    // Four calls, four signals, although no value changed: the draft removal, the new start
    // callback, then the two filter replacements. The second signal's field is not checked.
    ASSERT_EQ(spy.count(), 4);
    EXPECT_EQ(spy.at(0).at(0).value<Field>(), Field::stack);
    EXPECT_EQ(spy.at(2).at(0).value<Field>(), Field::pendingFilter);
    EXPECT_EQ(spy.at(3).at(0).value<Field>(), Field::pendingFilter);
    // The two replacements wrote a tent and notIncluded and the filter still equals any(), so
    // those two are what any() stands for.
    EXPECT_EQ(model.pendingFilter(), SiteFilter::any());
    model.replacePendingEquipment(Equipment::rv(30));
    model.replacePendingAccessibility(Accessibility::only);
    EXPECT_EQ(model.pendingFilter(), (SiteFilter{Equipment::rv(30), Accessibility::only}));
}

TEST(ComposeModel, AddRulesAndTheSixSearchLimit) {
    ComposeModel model(nullptr);
    // Upper Pines is left out of this catalog on purpose: the filter cases below accept it all the
    // same, while the listed Faraway Flat is refused.
    model.setCatalog({entry("99", "Faraway Flat", "Somewhere, Oregon")});
    // Makes a range with two taps. The first tap starts a new range only if the previous one is
    // complete or empty; after a half-made range a later day would complete that one instead.
    auto pick = [&](const std::string& a, const std::string& b) {
        model.tapDay(a);
        model.tapDay(b);
    };
    EXPECT_FALSE(model.canAdd());
    pick("2026-07-04", "2026-07-07");
    EXPECT_FALSE(model.canAdd());  // no campground
    model.setChosenCampground("");
    EXPECT_FALSE(model.canAdd());
    model.setChosenCampground("Upper Pines");
    EXPECT_TRUE(model.canAdd());
    model.setMinNights(0);
    EXPECT_FALSE(model.canAdd());
    // The minimum of 5 is longer than the three nights picked. The draft is stored with 3, but the
    // model's own setting stays at 5 for the next search.
    model.setMinNights(5);
    ASSERT_TRUE(model.addPending());
    ASSERT_EQ(model.stack().size(), 1u);
    EXPECT_EQ(model.stack()[0],
              (DraftSearch{1, "2026-07-04", "2026-07-07", 3, "Upper Pines", SiteFilter::any()}));
    EXPECT_EQ(model.nextID(), 2);
    // Adding clears the dates and keeps the campground, so the next search for the same place
    // needs only new days. With no dates left, a second add is refused.
    EXPECT_FALSE(model.pendingStart() || model.pendingEnd());
    EXPECT_EQ(model.chosenCampground(), "Upper Pines");
    EXPECT_EQ(model.minNights(), 5);
    EXPECT_FALSE(model.addPending());

    // The same nights and campground are refused even with another filter.
    pick("2026-07-04", "2026-07-07");
    model.setPendingFilter(SiteFilter{Equipment::rv(30), Accessibility::included});
    EXPECT_FALSE(model.canAdd());
    EXPECT_FALSE(model.addPending());
    EXPECT_EQ(model.stack().size(), 1u);

    // A check-out day that does not exist counts as no nights.
    model.tapDay("2026-02-27");
    model.tapDay("2026-02-30");
    EXPECT_FALSE(model.canAdd());

    // Group and accessible-only searches need a campground with site facts.
    struct FilterCase {
        std::optional<std::string> campground;
        SiteFilter filter;
        bool refused;
    };
    const FilterCase filters[] = {
        {"Upper Pines", {Equipment::groupSite(), Accessibility::notIncluded}, false},
        {"Faraway Flat", {Equipment::groupSite(), Accessibility::notIncluded}, true},
        {"Faraway Flat", {Equipment::tent(), Accessibility::only}, true},
        {"Faraway Flat", {Equipment::rv(24), Accessibility::included}, false},
        {"Nowhere Known", {Equipment::tent(), Accessibility::only}, true},
        {std::nullopt, {Equipment::groupSite(), Accessibility::only}, false},
    };
    for (const FilterCase& c : filters) {
        model.setChosenCampground(c.campground);
        if (!c.campground) {
            // A fresh model has never had a campground, so there is nothing to hold the filter
            // against and no error is shown yet.
            ComposeModel fresh(nullptr);
            fresh.setPendingFilter(c.filter);
            EXPECT_FALSE(fresh.filterAvailabilityError());
            continue;
        }
        model.setPendingFilter(c.filter);
        EXPECT_EQ(model.filterAvailabilityError().has_value(), c.refused) << *c.campground;
        pick("2026-08-01", "2026-08-03");
        EXPECT_EQ(model.canAdd(), !c.refused) << *c.campground;
    }

    // Up to six drafts; removing one makes room again.
    model.setPendingFilter(SiteFilter::any());
    model.setChosenCampground("Upper Pines");
    // One draft is already in the stack, so five more fill it and the sixth is refused. The dates
    // differ on each round, which leaves the limit as the only reason for the refusal.
    for (int i = 1; i <= 6; ++i) {
        pick("2026-09-0" + std::to_string(i), "2026-09-1" + std::to_string(i));
        EXPECT_EQ(model.addPending(), i <= 5) << i;
    }
    EXPECT_EQ(model.stack().size(), 6u);
    // This range is refused because the stack is full, but it stays pending. That is why the add
    // after the removal succeeds without new taps.
    pick("2026-10-01", "2026-10-03");
    EXPECT_FALSE(model.canAdd());
    // The id is copied before the removal, because the draft that holds it is about to leave the
    // stack.
    int second = model.stack()[1].id;
    model.removeDraft(second);
    ASSERT_EQ(model.stack().size(), 5u);
    EXPECT_NE(model.stack()[1].id, second);
    EXPECT_TRUE(model.addPending());
    // Ids are not used again: the first draft took 1, the loop took 2 to 6, and the refused
    // attempt took none. The new draft gets 7 although 2 is free.
    EXPECT_EQ(model.stack().back().id, 7);
}

TEST(ComposeModel, SuggestionsRankPrefixesAndYosemiteFirst) {
    ComposeModel model(nullptr);
    model.setCatalog({
        entry("1", "Pine Flat", "Sequoia National Forest, California"),
        entry("2", "Upper Pines Campground", "Yosemite National Park, California"),
        entry("3", "Pinecrest", "Stanislaus National Forest, California"),
        entry("4", "Lower Pines Campground", "California", "Yosemite National Park"),
        entry("5", "Pines Campground", "Stanislaus National Forest, California"),
        entry("6", "Crane Flat", "Yosemite National Park, California"),
    });
    // Returns the ids of the suggestions in order, so that the comparisons below test ranking as
    // well as matching.
    auto names = [&](const std::string& query) {
        std::vector<std::string> out;
        for (const auto& e : model.campgroundSuggestions(query)) {
            out.push_back(e.id);
        }
        return out;
    };
    // The query is trimmed and compared without regard to case. Names that begin with it come
    // first, here 1, 3 and 5 in catalog order, and names that only contain it follow.
    EXPECT_EQ(names("  pine\t"), (std::vector<std::string>{"1", "3", "5", "2", "4"}));
    EXPECT_EQ(names("PINES"), (std::vector<std::string>{"5", "2", "4"}));
    EXPECT_EQ(names("yosemite"), (std::vector<std::string>{"2", "6"}));  // location, not area
    EXPECT_TRUE(names("   ").empty());
    EXPECT_TRUE(names("zzz").empty());
    // The campground already chosen is left out of its own suggestions, so 5 disappears from the
    // earlier answer.
    model.setChosenCampground("Pines Campground");
    EXPECT_EQ(names("pines"), (std::vector<std::string>{"2", "4"}));

    std::vector<CampgroundCatalogEntry> many;
    for (int i = 0; i < 12; ++i) {
        many.push_back(entry(std::to_string(i), "Lake " + std::to_string(i), "Utah"));
    }
    // All thirteen names begin with the query, so the Yosemite entry moves to the front although
    // it was added last. The list stops at eight, which drops "Lake 7" and those after it.
    many.push_back(entry("y", "Lakeside", "Yosemite National Park"));
    model.setCatalog(many);
    EXPECT_EQ(names("lake"), (std::vector<std::string>{"y", "0", "1", "2", "3", "4", "5", "6"}));
}

// A minimum stay is worded once: the menu's item for it is what the watched search's chip says of
// it; the whole stay needs no words on the chip, whose dates say it already.
TEST(ComposeModel, EachMinimumStayReadsAsItsMenuItemOnTheChip) {
    // Each check-out day must lie exactly its span after July 4, because the chip counts the
    // nights from the dates while the choices come from the span. Thirty nights, for instance, end
    // on August 3. Spans start at 2, since a single night offers no choices.
    const std::pair<int, std::string> ranges[] = {
        {2, "2027-07-06"}, {3, "2027-07-07"}, {4, "2027-07-08"}, {30, "2027-08-03"}};
    for (const auto& [span, checkOut] : ranges) {
        const auto choices = ComposeModel::nightChoices(span);
        ASSERT_EQ(choices.size(), static_cast<size_t>(span)) << span;
        for (const auto& choice : choices) {
            SCOPED_TRACE(std::to_string(span) + " nights, " + choice.label);
            const WatchRow chip("2027-07-04", checkOut, choice.min, "Upper Pines", false,
                                std::nullopt);
            if (choice.min < span) {
                EXPECT_EQ(chip.nights, choice.label);
                EXPECT_EQ(chip.label, chip.dates + " · Upper Pines · " + choice.label);
            } else {
                EXPECT_FALSE(chip.nights);
            }
        }
    }
}

TEST(ComposeModel, NightChoicesRowsCellsAndNames) {
    auto labels = [](int span) {
        std::vector<std::string> out;
        for (const auto& choice : ComposeModel::nightChoices(span)) {
            out.push_back(std::to_string(choice.min) + ":" + choice.label);
        }
        return out;
    };
    EXPECT_TRUE(labels(1).empty());
    EXPECT_EQ(labels(2), (std::vector<std::string>{"1:1 or more nights", "2:2 nights"}));
    EXPECT_EQ(labels(4), (std::vector<std::string>{"1:1 or more nights", "2:2 or more nights",
                                                   "3:3 or more nights", "4:4 nights"}));

    // Rows hold at most three. Four drafts are split 2 and 2 so that none stands alone, while
    // seven, more than the stack takes, leaves a last row of one.
    const std::pair<int, std::vector<int>> rows[] = {
        {0, {}}, {1, {1}}, {3, {3}}, {4, {2, 2}}, {5, {3, 2}}, {6, {3, 3}}, {7, {3, 3, 1}}};
    for (const auto& [count, sizes] : rows) {
        EXPECT_EQ(draftRowSizes(count), sizes) << count;
    }

    struct CellCase {
        int year, month;
        size_t blanks, days, cells;
    };
    // The cell count is the blanks plus the days, rounded up to whole weeks: 4 + 29 = 33 becomes
    // 35, and 6 + 31 = 37 becomes 42.
    const CellCase cells[] = {
        {2026, 2, 0, 28, 28},                         // begins on a Sunday, four whole weeks
        {2024, 2, 4, 29, 35},                         // leap year, begins on a Thursday
        {2026, 8, 6, 31, 42},                         // begins on a Saturday: six weeks
        {2027, 1, 5, 31, 42}, {2026, 12, 2, 31, 35},  // the month before a new year
    };
    for (const CellCase& c : cells) {
        auto grid = monthCells(c.year, c.month);
        // The size is asserted first because the checks below index into the grid, and a short one
        // would be read past its end.
        ASSERT_EQ(grid.size(), c.cells) << c.year << "-" << c.month;
        EXPECT_EQ(grid[c.blanks], 1);
        for (size_t i = 0; i < c.blanks; ++i) {
            EXPECT_FALSE(grid[i]);
        }
        EXPECT_EQ(grid[c.blanks + c.days - 1], static_cast<int>(c.days));
    }
    // A month or year out of range gives an empty grid, which the caller can tell from a real
    // month, as that has at least 28 cells.
    EXPECT_TRUE(monthCells(2026, 13).empty());
    EXPECT_TRUE(monthCells(0, 1).empty());

    EXPECT_EQ(shortCampgroundName(" Upper Pines Campground "), "Upper Pines");
    EXPECT_EQ(shortCampgroundName("Tuolumne Meadows Campgrounds"), "Tuolumne Meadows");
    // The suffix is removed only when a name remains in front of it; stripping this one would
    // leave nothing to show.
    EXPECT_EQ(shortCampgroundName("Campground"), "Campground");
    EXPECT_EQ(shortCampgroundName("Wawona"), "Wawona");
}

TEST(ComposeModel, ArmingFollowsTheSignInState) {
    ComposeModel model(nullptr);
    // Setting armed is ignored in both states. The loop ends on "out", which the availability
    // check after it depends on.
    for (const char* state : {"unknown", "out"}) {
        model.updateAuthState(state);
        model.setArmed(true);
        EXPECT_FALSE(model.armed()) << state;
    }
    EXPECT_EQ(model.armAvailability(), Availability::signedOut);
    model.updateAuthState("in");
    EXPECT_EQ(model.armAvailability(), Availability::ready);
    model.setArmed(true);
    EXPECT_TRUE(model.armed());
    model.updateAuthState("in");
    EXPECT_TRUE(model.armed());
    // Losing the signed-in state disarms at once, even for "unknown", so the user has to arm again
    // after the next sign-in.
    model.updateAuthState("unknown");
    EXPECT_EQ(model.armAvailability(), Availability::checking);
    EXPECT_FALSE(model.armed());

    // The request arms only when signed in and not told to watch only.
    struct Case {
        const char* state;
        bool watchOnly;
        bool autoOpen;
    };
    const Case cases[] = {{"out", false, false},
                          {"in", true, false},
                          {"in", false, true},
                          {"checking", false, false}};
    for (const Case& c : cases) {
        RecordingBridge bridge;
        // setArmed is not called on this model. The armed flag seen after the start is therefore
        // set by startWatching itself, from the sign-in state and the watch-only choice.
        ComposeModel starter(bridge.function());
        starter.updateAuthState(c.state);
        starter.setWatchOnly(c.watchOnly);
        starter.startWatching();
        EXPECT_EQ(bridge.lastRequest().value("auto_open"), QVariant(c.autoOpen)) << c.state;
        EXPECT_EQ(starter.armed(), c.autoOpen);
    }
}

// Three saved searches, shared by two tests. Each uses a different equipment and accessibility,
// only the rv carries a length, and two name the same campground, so the list of enabled
// campgrounds must merge them.
const char* const SAVED = R"([
  {"start": "2027-07-04", "end": "2027-07-07", "min": 2, "campgrounds": ["Upper Pines"],
   "equipment": "tent", "accessibility": "not_included"},
  {"start": "2027-07-10", "end": "2027-07-12", "min": 1, "campgrounds": ["Upper Pines"],
   "equipment": "rv", "accessibility": "included", "equipment_feet": 24},
  {"start": "2027-08-01", "end": "2027-08-02", "min": 1, "campgrounds": ["Wawona"],
   "equipment": "group", "accessibility": "only"}
])";

TEST(ComposeModel, RestoreAndStartGiveTheSameSevenKeys) {
    Settings settings;
    settings.dateRanges = *json(SAVED).arrayValue();
    settings.autoCheckoutRehearsal = true;
    settings.autoSignIn = false;
    // Stored as false so that the true sent in the request can only come from the searches
    // themselves.
    settings.accessibleOK = false;

    RecordingBridge bridge;
    ComposeModel model(bridge.function());
    // These are switched on before the restore so that the test can see it turn them off. Arming
    // has to follow the sign-in state, as it is ignored before that.
    model.setAutoCheckout(true);
    model.updateAuthState("in");
    model.setArmed(true);
    model.restore(settings);
    EXPECT_FALSE(model.armed());
    EXPECT_FALSE(model.autoCheckout());
    ASSERT_EQ(model.stack().size(), 3u);
    // Restored drafts are numbered from 1 in saved order, so the second entry has id 2 and the
    // next free id is 4.
    EXPECT_EQ(model.stack()[1],
              (DraftSearch{2, "2027-07-10", "2027-07-12", 1, "Upper Pines",
                           SiteFilter{Equipment::rv(24), Accessibility::included}}));
    EXPECT_EQ(model.startErrors(), "");
    // The last restored search also fills the composer: its campground, the query text and its
    // filter become the pending ones.
    EXPECT_EQ(model.chosenCampground(), "Wawona");
    EXPECT_EQ(model.campgroundQuery(), "Wawona");
    EXPECT_EQ(model.pendingFilter(), (SiteFilter{Equipment::groupSite(), Accessibility::only}));
    EXPECT_EQ(model.nextID(), 4);

    int started = 0;
    model.setOnStarted([&] { ++started; });
    // The model is signed in, so without this the request would ask for auto_open.
    model.setWatchOnly(true);
    model.startWatching();
    EXPECT_EQ(started, 1);
    QVariantMap request = bridge.lastRequest();
    EXPECT_EQ(request.size(), 7);
    // The drafts must give back the saved searches key for key, including equipment_feet on the rv
    // search and on no other.
    EXPECT_EQ(request.value("date_ranges"), qt(json(SAVED)));
    EXPECT_EQ(request.value("enabled_campgrounds"), qt(json(R"(["Upper Pines", "Wawona"])")));
    EXPECT_EQ(request.value("auto_open"), QVariant(false));
    EXPECT_EQ(request.value("crazy_mode"), QVariant(false));
    EXPECT_EQ(request.value("crazy_rehearse"), QVariant(true));
    // This follows the restored setting; a model that has restored nothing sends true.
    EXPECT_EQ(request.value("auto_sign_in"), QVariant(false));
    // An accessible search declares the user may take accessible sites.
    EXPECT_EQ(request.value("accessible_ok"), QVariant(true));

    // The restored drafts become the same watch rows the saved searches give.
    std::vector<WatchRow> fromSaved;
    for (const JSONValue& e : settings.dateRanges) {
        fromSaved.push_back(*WatchRow::fromJSON(e));
    }
    // Both routes to a watch row have to agree in content and order, so that a search looks the
    // same whether it comes from the composer or from the saved settings.
    EXPECT_EQ(watchRows(model.stack()), fromSaved);
}

TEST(ComposeModel, RestoreDropsUnreadableSearches) {
    struct Case {
        const char* entry;
        bool kept;
        int min;
    };
    // An absent minimum, or one that is not a whole number, falls back to 1. A minimum of 9 for a
    // two-night stay is kept as 9, unlike addPending, which cuts it to the stay. The dropped
    // entries have no positive night count or do not name exactly one real campground.
    const Case cases[] = {
        {R"({"start": "2027-07-04", "end": "2027-07-06", "campgrounds": ["Wawona"]})", true, 1},
        {R"({"start": "2027-07-04", "end": "2027-07-06", "min": "2", "campgrounds": ["Wawona"]})",
         true, 1},
        {R"({"start": "2027-07-04", "end": "2027-07-06", "min": 2.5, "campgrounds": ["Wawona"]})",
         true, 1},
        {R"({"start": "2027-07-04", "end": "2027-07-06", "min": 9, "campgrounds": ["Wawona"]})",
         true, 9},
        {R"({"start": "2027-07-06", "end": "2027-07-04", "campgrounds": ["Wawona"]})", false, 0},
        {R"({"start": "2027-07-04", "end": "2027-07-04", "campgrounds": ["Wawona"]})", false, 0},
        {R"({"start": "2027-7-04", "end": "2027-07-06", "campgrounds": ["Wawona"]})", false, 0},
        {R"({"start": "2027-02-27", "end": "2027-02-30", "campgrounds": ["Wawona"]})", false, 0},
        {R"({"start": "soon", "end": "2027-07-06", "campgrounds": ["Wawona"]})", false, 0},
        {R"({"start": "2027-07-04", "end": "2027-07-06", "campgrounds": ["A", "B"]})", false, 0},
        {R"({"start": "2027-07-04", "end": "2027-07-06",
             "campgrounds": ["All Yosemite Valley Sites"]})",
         false, 0},
        {R"({"start": "2027-07-04", "end": "2027-07-06"})", false, 0},
        {R"("2027-07-04..2027-07-06")", false, 0},
    };
    for (const Case& c : cases) {
        Settings settings;
        settings.dateRanges = {json(c.entry)};
        ComposeModel model(nullptr);
        // A campground is chosen beforehand so that a restore with nothing readable can be seen to
        // clear it.
        model.setChosenCampground("Upper Pines");
        model.restore(settings);
        EXPECT_EQ(model.stack().size(), c.kept ? 1u : 0u) << c.entry;
        EXPECT_EQ(model.startErrors(), c.kept ? "" : ComposeModel::INVALID_SAVED_SEARCHES)
            << c.entry;
        if (c.kept) {
            EXPECT_EQ(model.stack()[0].min, c.min) << c.entry;
            EXPECT_EQ(model.nextID(), 2);
        } else {
            EXPECT_FALSE(model.chosenCampground()) << c.entry;
            EXPECT_EQ(model.campgroundQuery(), "Upper Pines");  // choosing none leaves the text
            // A dropped search uses up no id, so numbering still begins at 1.
            EXPECT_EQ(model.nextID(), 1);
        }
    }
    // A saved search the composer cannot read still shows as a watch row.
    auto row = WatchRow::fromJSON(json(R"({"start": "soon", "end": "2027-07-06",
                                           "campgrounds": ["Wawona"], "booked": null})"));
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->activityMonths.empty());
    // The unreadable start comes out as an empty month name and day 0, which leaves the leading
    // space. The row keeps its end date instead of being refused.
    EXPECT_EQ(row->dates, " 0 – July 6");
    EXPECT_FALSE(row->booked);
}

TEST(ComposeModel, StartRepliesAndErrors) {
    RecordingBridge bridge;
    ComposeModel model(bridge.function());
    int started = 0;
    model.setOnStarted([&] { ++started; });
    // An empty stack is still sent; the hub is the judge.
    struct Case {
        BridgeCallResult answer;
        std::string errors;
        int started;
    };
    // The started counts are running totals, since one model serves every case: the single success
    // raises the count to 1 and the failures after it leave it there. Several errors are joined
    // with two spaces. Only a boolean true counts as success, so the text "true" fails, and errors
    // that are not a list are passed over.
    const Case cases[] = {
        {{QVariantMap{{"ok", false},
                      {"errors", QStringList{"Pick at least one date range on the calendar.",
                                             "Tick at least one campground."}}}},
         "Pick at least one date range on the calendar.  Tick at least one campground.",
         0},
        {{QVariantMap{{"ok", true}}}, "", 1},
        {{QVariantMap{{"ok", false},
                      {"errors", QVariantList{QString("The watch could not be started.")}}}},
         "The watch could not be started.",
         1},
        // A start that did not start never says nothing: a refusal's single "error", else the
        // fixed text.
        {{QVariantMap{{"ok", false}}}, ComposeModel::START_FAILED, 1},
        {{QVariantMap{{"ok", false}, {"errors", QStringList{}}}}, ComposeModel::START_FAILED, 1},
        {{QVariantMap{{"ok", false}, {"error", "Stopped."}}}, "Stopped.", 1},
        {{QVariantMap{{"ok", "true"}, {"errors", "not a list"}}}, ComposeModel::START_FAILED, 1},
        {{BridgePayloadError::unknownMethod("start_watching")},
         BridgePayloadError::unknownMethod("start_watching").description(),
         1},
        {BridgeCallResult{}, ComposeModel::START_FAILED, 1},  // the hub is gone
    };
    for (const Case& c : cases) {
        // An old message is put in place before each start, so that a success must clear it and a
        // failure must replace it.
        model.setStartErrors("earlier");
        bridge.answer = c.answer;
        model.startWatching();
        EXPECT_EQ(model.startErrors(), c.errors);
        EXPECT_EQ(started, c.started);
    }
    QVariantMap request = bridge.lastRequest();
    // With no drafts the two lists are sent as empty lists and not left out.
    EXPECT_EQ(request.value("date_ranges"), QVariant(QVariantList{}));
    EXPECT_EQ(request.value("enabled_campgrounds"), QVariant(QVariantList{}));
    EXPECT_EQ(request.value("auto_sign_in"), QVariant(true));
}

TEST(ComposeModel, BlockOriginsInStackOrder) {
    ComposeModel model(nullptr);
    Settings settings;
    settings.dateRanges = *json(SAVED).arrayValue();
    model.restore(settings);
    // Origins are keyed by draft id. Draft 2 has none here, so the result is empty: a partial list
    // could not be matched to the stack by position.
    model.setBlockOrigins({{3, {30, 3}}, {1, {10, 1}}});
    EXPECT_TRUE(model.orderedBlockOrigins().empty());
    // Now every draft has an origin. Id 9 belongs to no draft and is passed over, and the points
    // come out in the order of drafts 1, 2 and 3.
    model.setBlockOrigins({{3, {30, 3}}, {1, {10, 1}}, {2, {20, 2}}, {9, {0, 0}}});
    EXPECT_EQ(model.orderedBlockOrigins(), (std::vector<QPointF>{{10, 1}, {20, 2}, {30, 3}}));
}

}  // namespace
}  // namespace tarnbell
