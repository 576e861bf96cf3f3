// The campground commands: by facility number, page address and catalog entry, the limit, the
// name lookup with its failures, and changes that could only be kept in memory.

#include <gtest/gtest.h>

#include <filesystem>

#include "core/model/campground_catalog.h"
#include "core/model/campgrounds.h"
#include "core/model/settings_store.h"
#include "tests/shell/bridge/hub_fixture.h"

namespace tarnbell::testing {
namespace {

// Drives the commands that add and remove campgrounds through the hub, with an imitation service
// answering the name lookups. A test first serves names or changes the settings store, then sends
// a command with call(), and compares the reply with what the settings hold afterwards. Reply and
// settings are checked separately because they can disagree: a change may be kept in memory while
// the reply is a failure. Setup order matters, since names must be served and saved searches added
// before the command that relies on them.
QVariantMap failure(const std::string& error) {
    return QVariantMap{{"ok", false}, {"error", QString::fromStdString(error)}};
}

// Adds shorthand to the hub fixture: serveName() and searchFor() prepare the world, enabled() and
// custom() read back the ticked names and the name-to-number pairs.
class CampgroundCommands : public HubTest {
  protected:
    // The handler keeps its own copy of the name because it runs later, when a request comes in.
    // The name is pasted into the JSON unescaped, so it must not contain quotes or backslashes.
    void serveName(const std::string& id, const std::string& name) {
        service.onPath("/api/camps/campgrounds/" + id, [name](const ImitationRequest&) {
            return ImitationAnswer::json(R"({"campground":{"facility_name":")" + name + R"("}})");
        });
    }
    std::vector<std::string> enabled() { return stored().enabledCampgrounds; }
    // Saved searches for these campgrounds, so that reading the file keeps them ticked.
    void searchFor(const std::vector<std::string>& names) {
        inside([&] {
            SettingsStore::shared()->mutate([&](Settings& s) {
                for (const std::string& name : names) {
                    // One saved search per name, with fixed dates. What matters here is the
                    // campground list that ties the name to a search.
                    JSONValue::Object entry{{"start", "2027-01-10"},
                                            {"end", "2027-01-12"},
                                            {"campgrounds", JSONValue::Array{JSONValue(name)}}};
                    s.dateRanges.push_back(JSONValue(std::move(entry)));
                }
            });
        });
    }
    // Compared as a list of pairs, so the order of the entries counts as well as their content.
    std::vector<std::pair<std::string, std::string>> custom() {
        return stored().customCampgrounds.pairs();
    }
};

TEST_F(CampgroundCommands, AddByNumberOrAddressLooksTheNameUpAndTicksIt) {
    serveName("234059", "Tuolumne Meadows");
    serveName("10083831", "Wawona Overflow");
    // Both names need a search before the first add; the reply to the second add is expected to
    // list the first campground as still ticked.
    searchFor({"Tuolumne Meadows", "Wawona Overflow"});
    QVariantMap reply = call("add_campground", {QString("234059")});
    EXPECT_EQ(reply.value("ok"), QVariant(true));
    EXPECT_EQ(reply.value("name"), QVariant("Tuolumne Meadows"));
    EXPECT_EQ(reply.value("id"), QVariant("234059"));
    // The number is taken from the path of the address, and the query after it is ignored:
    // 10083831 is looked up, not "10083831?tab=info".
    reply = call("add_campground",
                 {QString("https://www.recreation.gov/camping/campgrounds/10083831?tab=info")});
    EXPECT_EQ(reply.value("name"), QVariant("Wawona Overflow"));
    EXPECT_EQ(reply.value("enabled_campgrounds").toStringList(),
              (QStringList{"Tuolumne Meadows", "Wawona Overflow"}));
    EXPECT_EQ(custom(), (std::vector<std::pair<std::string, std::string>>{
                            {"Tuolumne Meadows", "234059"}, {"Wawona Overflow", "10083831"}}));

    // Sent again by number, the campground is recognised as present and refused, although its name
    // could have been looked up once more.
    EXPECT_EQ(call("add_campground", {QString("234059")}),
              failure("You've already added that campground."));
    // Digits inside other text are not picked out: "site 123" is neither a number nor an address,
    // so it is refused instead of being read as 123.
    EXPECT_EQ(call("add_campground", {QString("site 123")}),
              failure("Enter a numeric Recreation.gov campground ID, or paste the campground's "
                      "web address."));
}

TEST_F(CampgroundCommands, TheServicesAnswerDecidesTheRefusal) {
    // Only 5555 gets a handler, one that fails with status 503. This separates a service in
    // trouble from a number that belongs to no campground, which 4444 stands for.
    service.onPath("/api/camps/campgrounds/5555", [](const ImitationRequest&) {
        return ImitationAnswer::json(R"({"message":"down"})", 503);
    });
    EXPECT_EQ(call("add_campground", {QString("4444")}),
              failure("No campground found for ID 4444. Double-check the number on "
                      "Recreation.gov."));
    QVariantMap unreachable = call("add_campground", {QString("5555")});
    EXPECT_EQ(unreachable.value("ok"), QVariant(false));
    // Just the start is compared, because the reason in the parentheses comes from the failed
    // request.
    EXPECT_TRUE(unreachable.value("error").toString().startsWith(
        "Could not reach Recreation.gov to check that ID right now ("));
    EXPECT_TRUE(custom().empty());
}

TEST_F(CampgroundCommands, NamesTakenByBuiltInOrCustomCampgroundsGetASuffix) {
    serveName("700001", "Upper Pines");
    serveName("700002", "Upper Pines");
    serveName("700003", "Lakeside");
    serveName("700004", "Lakeside");
    // Nothing has been added yet, so this clash is with a built-in name. It takes the plain
    // suffix, and the next campground of that name then finds the suffix in use and gets the
    // number 2.
    EXPECT_EQ(call("add_campground", {QString("700001")}).value("name"),
              QVariant("Upper Pines (on its own)"));
    EXPECT_EQ(call("add_campground", {QString("700002")}).value("name"),
              QVariant("Upper Pines (on its own 2)"));
    // The first Lakeside keeps its bare name. The second clashes with a custom campground and goes
    // straight to "(on its own 2)", without the unnumbered form. The calls must stay in this order
    // for the names to come out so.
    EXPECT_EQ(call("add_campground", {QString("700003")}).value("name"), QVariant("Lakeside"));
    EXPECT_EQ(call("add_campground", {QString("700004")}).value("name"),
              QVariant("Lakeside (on its own 2)"));
}

TEST_F(CampgroundCommands, TenCustomCampgroundsRefuseAnotherBeforeAnyRequest) {
    inside([] {
        SettingsStore::shared()->mutate([](Settings& s) {
            // Fills the limit straight in the store, "Mine 0" with 80000 up to "Mine 9" with
            // 80009, so the setup makes no lookups that would spoil the request count below.
            for (int i = 0; i < 10; ++i) {
                s.customCampgrounds.set("Mine " + std::to_string(i), std::to_string(80000 + i));
            }
        });
    });
    const std::string limit = "You can select up to 10 campgrounds. Remove one first.";
    EXPECT_EQ(call("add_campground", {QString("90001")}), failure(limit));
    // No request at all shows that the limit is checked before the name lookup. Looking up first
    // would give the same refusal text but fail here.
    EXPECT_EQ(service.requestCount(), 0u);
    const auto& entries = CampgroundCatalog::shared().entries();
    // The test stops on an empty catalog, since front() on an empty list is undefined.
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(call("add_catalog_campground", {QString::fromStdString(entries.front().id)}),
              failure(limit));
}

TEST_F(CampgroundCommands, CatalogEntriesAreAddedUnderTheirDisplayName) {
    const auto& entries = CampgroundCatalog::shared().entries();
    ASSERT_FALSE(entries.empty());
    const CampgroundCatalogEntry& entry = entries.back();
    // Spaces, the line break and the tab around the number are dropped, and the reply carries the
    // bare entry number.
    QVariantMap reply =
        call("add_catalog_campground", {QString::fromStdString(" \n" + entry.id + "\t ")});
    EXPECT_EQ(reply.value("ok"), QVariant(true));
    EXPECT_EQ(reply.value("id"), QVariant(QString::fromStdString(entry.id)));
    // This local hides the fixture's stored() for the rest of the test. The helpers enabled() and
    // custom() still reach it.
    std::string stored = reply.value("name").toString().toStdString();
    // A search backwards limited to position 0 is a prefix test. The stored name may go on after
    // the display name, as it does when a suffix is added.
    EXPECT_EQ(stored.rfind(entry.displayName, 0), 0u);

    // Unticked, then added again from the catalog: ticked again under the same name. By its
    // number it counts as already added.
    searchFor({stored});
    inside(
        [] { SettingsStore::shared()->mutate([](Settings& s) { s.enabledCampgrounds.clear(); }); });
    // Without a proven empty list, the tick found after the next call could be left over from the
    // first add.
    ASSERT_TRUE(enabled().empty());
    reply = call("add_catalog_campground", {QString::fromStdString(entry.id)});
    EXPECT_EQ(reply.value("name"), QVariant(QString::fromStdString(stored)));
    EXPECT_EQ(enabled(), std::vector<std::string>{stored});
    // Adding again from the catalog ticks the existing entry and does not make a second one with a
    // suffix.
    EXPECT_EQ(custom().size(), 1u);
    EXPECT_EQ(call("add_campground", {QString::fromStdString(entry.id)}),
              failure("You've already added that campground."));
    EXPECT_EQ(call("add_catalog_campground", {QString("no-such-entry")}),
              failure("That campground is not in this catalog. Try its Recreation.gov address or "
                      "facility ID instead."));
}

TEST_F(CampgroundCommands, RemoveDropsEveryTickAndAnUnknownNameChangesNothing) {
    searchFor({"Mine", "Upper Pines"});
    inside([] {
        SettingsStore::shared()->mutate([](Settings& s) {
            s.customCampgrounds.set("Mine", "80001");
            // "Mine" is listed twice so that removing it must take out both ticks and not just the
            // first.
            s.enabledCampgrounds = {"Mine", "Upper Pines", "Mine"};
        });
    });
    // Upper Pines is ticked but is not a custom entry, so nothing is removed: the reply is still
    // ok and its three ticks stay as they were.
    QVariantMap reply = call("remove_campground", {QString("Upper Pines")});
    EXPECT_EQ(reply.value("ok"), QVariant(true));
    EXPECT_EQ(reply.value("enabled_campgrounds").toStringList(),
              (QStringList{"Mine", "Upper Pines", "Mine"}));
    reply = call("remove_campground", {QString("Mine")});
    // From three ticks to one: both entries of "Mine" are gone and the order of the rest is kept.
    EXPECT_EQ(reply.value("enabled_campgrounds").toStringList(), QStringList{"Upper Pines"});
    EXPECT_TRUE(reply.value("custom_campgrounds").toMap().isEmpty());
    EXPECT_EQ(enabled(), std::vector<std::string>{"Upper Pines"});
}

// A change that could not be written lives on for the session but does not read as saved.
TEST_F(CampgroundCommands, ChangesKeptOnlyInMemoryAreNotReportedAsSaved) {
    serveName("234059", "Tuolumne Meadows");
    std::filesystem::create_directories(folder.path("settings.json"));
    // A folder stands where the settings file belongs: it is left alone.
    const std::string saveError = SettingsStore::NOT_A_FILE_ERROR_TEXT;
    EXPECT_EQ(call("add_campground", {QString("234059")}), failure(saveError));
    // The reply above was a failure, yet the new entry is there, which shows that the change was
    // not rolled back.
    EXPECT_EQ(custom(),
              (std::vector<std::pair<std::string, std::string>>{{"Tuolumne Meadows", "234059"}}));
    // Relies on the add before it: the entry to remove exists in memory alone. This removal also
    // takes effect while its reply reports the save error.
    EXPECT_EQ(call("remove_campground", {QString("Tuolumne Meadows")}), failure(saveError));
    EXPECT_TRUE(custom().empty());
}

TEST_F(CampgroundCommands, ALookupTheServiceStallsPastTwentySecondsTimesOut) {
    // The answer is held back before its head is sent, so the client receives nothing until the
    // release further down.
    service.enqueue(
        "/api/camps/campgrounds/234059",
        ImitationAnswer::json(R"({"facility_name":"Late"})").stallHead(STALL_UNTIL_RELEASED));
    EXPECT_EQ(call("add_campground", {QString("234059")}),
              failure("Could not reach Recreation.gov to check that ID right now (timed out)."));
    // Lets the held answer go before the last check. The call has already been answered as timed
    // out, and no campground may have been added for it.
    service.releaseStalls();
    EXPECT_TRUE(custom().empty());
}

}  // namespace
}  // namespace tarnbell::testing
