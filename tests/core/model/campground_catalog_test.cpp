/*
 * Feeds JSON text to the campground catalog and checks what comes out: entries in file order,
 * lookups by id and by display name, the page payload and the JSON written back. Decoding is all
 * or nothing, so decode yields either a document or a JSONDataError, and fromText turns the error
 * into a catalog with a null document and no entries. Most cases build small texts with the
 * helpers below, and the last one reads the real data file and compares it with the shared
 * catalog.
 */
#include "core/model/campground_catalog.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/base/pretty_json.h"

namespace tarnbell {
namespace {

// The name and the display name differ in case, so a lookup or field that mixes up the two shows
// as a mismatch.
const char* const ENTRY_A =
    R"({"id":"232447","name":"UPPER PINES","display_name":"Upper Pines",)"
    R"("location":"Yosemite National Park, California","area":"Yosemite National Park"})";
// The rating key is not one of the five entry fields. It must neither stop the entry from loading
// nor turn up in the payload.
const char* const ENTRY_B =
    R"({"id":"10004152","name":"Mccloud Bridge","display_name":"McCloud Bridge",)"
    R"("location":"California","area":"Shasta-Trinity National Forest","rating":4})";

// Wraps comma-joined entries in a complete document. Text passed as extra lands in front of the
// campgrounds key and must bring its own trailing comma, as "version":2, does; an empty
// campgrounds argument gives an empty list.
std::string document(const std::string& campgrounds, const std::string& extra = "") {
    return R"({"source":"test list","last_updated":"2023-06-25",)" + extra + R"("campgrounds":[)" +
           campgrounds + "]}";
}

TEST(CampgroundCatalog, ReadsEntriesInFileOrderAndIgnoresOtherKeys) {
    CampgroundCatalog catalog = CampgroundCatalog::fromText(
        document(std::string(ENTRY_A) + "," + ENTRY_B, R"("version":2,)"));
    ASSERT_NE(catalog.document(), nullptr);
    EXPECT_EQ(catalog.document()->source, "test list");
    EXPECT_EQ(catalog.document()->lastUpdated, "2023-06-25");
    ASSERT_EQ(catalog.entries().size(), 2u);
    EXPECT_EQ(catalog.entries()[0], (CampgroundCatalogEntry{"232447", "UPPER PINES", "Upper Pines",
                                                            "Yosemite National Park, California",
                                                            "Yosemite National Park"}));
    EXPECT_EQ(catalog.entries()[1].displayName, "McCloud Bridge");
}

TEST(CampgroundCatalog, RepeatedKeysFindTheLaterEntryOfTheFile) {
    const std::string entries =
        R"({"id":"1","name":"n1","display_name":"Same","location":"l","area":"a"},)"
        R"({"id":"2","name":"n2","display_name":"Other","location":"l","area":"a"},)"
        R"({"id":"1","name":"n3","display_name":"Third","location":"l","area":"a"},)"
        R"({"id":"4","name":"n4","display_name":"Same","location":"l","area":"a"})";
    // Both indexes let the last entry win: id "1" is at positions 1 and 3 and gives n3, while
    // "Same" is at positions 1 and 4 and gives n4. The list itself still keeps all four.
    CampgroundCatalog catalog = CampgroundCatalog::fromText(document(entries));
    ASSERT_EQ(catalog.entries().size(), 4u);
    ASSERT_NE(catalog.entryWithID("1"), nullptr);
    EXPECT_EQ(catalog.entryWithID("1")->name, "n3");
    EXPECT_EQ(catalog.entryWithDisplayName("Same")->name, "n4");
    EXPECT_EQ(catalog.entryWithDisplayName("Other")->id, "2");
    EXPECT_EQ(catalog.entryWithID("3"), nullptr);
    EXPECT_EQ(catalog.entryWithDisplayName("same"), nullptr);
    EXPECT_EQ(catalog.entryWithID(""), nullptr);
}

TEST(CampgroundCatalog, EmptyListIsAPresentDocument) {
    CampgroundCatalog catalog = CampgroundCatalog::fromText(document(""));
    // An empty list must stay distinguishable from a failed load, for which document() is null.
    ASSERT_NE(catalog.document(), nullptr);
    EXPECT_EQ(catalog.document()->lastUpdated, "2023-06-25");
    EXPECT_TRUE(catalog.entries().empty());
    EXPECT_TRUE(catalog.pagePayload().empty());
}

// Any defect anywhere makes the whole catalog absent, not just the entry it is in.
TEST(CampgroundCatalog, AnyDefectMakesTheWholeCatalogAbsent) {
    const std::string good = ENTRY_A;
    // Entry B's fields written out, leaving one key out.
    auto without = [](const std::string& omitted) {
        const std::pair<const char*, const char*> fields[] = {
            {"id", "10004152"},
            {"name", "Mccloud Bridge"},
            {"display_name", "McCloud Bridge"},
            {"location", "California"},
            {"area", "Shasta-Trinity National Forest"}};
        // Built field by field so that the result stays valid JSON whichever key is left out. The
        // load then fails for the missing key and not for broken syntax.
        std::string entry = "{";
        for (const auto& [key, value] : fields) {
            if (key == omitted)
                continue;
            // The comma is added only once something follows the opening brace. Without "id", the
            // text therefore starts with {"name" and not with {,"name".
            entry +=
                (entry.size() > 1 ? "," : "") + std::string("\"") + key + "\":\"" + value + "\"";
        }
        return entry + "}";
    };
    // With every key present the same text loads.
    ASSERT_EQ(CampgroundCatalog::fromText(document(good + "," + without(""))).entries().size(), 2u);

    // Each text has a single defect, and the label names it in a failure message. The entry
    // without a display name stands before the good one, so a later valid entry must not rescue
    // the load. The cut at 120 characters falls inside the first entry's display name: 65
    // characters of header, 36 for id and name, 15 for the key, then the start of the value.
    std::vector<std::pair<std::string, std::string>> bad = {
        {"no id", document(good + "," + without("id"))},
        {"no name", document(good + "," + without("name"))},
        {"no display name", document(without("display_name") + "," + good)},
        {"no location", document(good + "," + without("location"))},
        {"no area", document(good + "," + without("area"))},
        {"number id", document(good + R"(,{"id":10004152,"name":"n","display_name":"d",)"
                                      R"("location":"l","area":"a"})")},
        {"null area", document(good + R"(,{"id":"1","name":"n","display_name":"d",)"
                                      R"("location":"l","area":null})")},
        {"entry not an object", document(good + R"(,"1")")},
        {"no source", R"({"last_updated":"x","campgrounds":[]})"},
        {"no last_updated", R"({"source":"x","campgrounds":[]})"},
        {"number last_updated", R"({"source":"x","last_updated":2023,"campgrounds":[]})"},
        {"no campgrounds", R"({"source":"x","last_updated":"y"})"},
        {"campgrounds an object", R"({"source":"x","last_updated":"y","campgrounds":{}})"},
        {"keys in another case", R"({"Source":"x","last_updated":"y","campgrounds":[]})"},
        {"top level a list", "[" + good + "]"},
        {"cut short", document(good).substr(0, 120)},
        {"not JSON", "campgrounds"},
        {"empty", ""},
    };
    for (const auto& [what, text] : bad) {
        // decode reports the failure, while fromText swallows it. The resulting catalog must
        // answer null even for Upper Pines, which many of these texts contain as a valid entry.
        EXPECT_TRUE(std::holds_alternative<JSONDataError>(CampgroundCatalog::decode(text))) << what;
        CampgroundCatalog catalog = CampgroundCatalog::fromText(text);
        EXPECT_EQ(catalog.document(), nullptr) << what;
        EXPECT_TRUE(catalog.entries().empty()) << what;
        EXPECT_TRUE(catalog.pagePayload().empty()) << what;
        EXPECT_EQ(catalog.entryWithID("232447"), nullptr) << what;
        EXPECT_EQ(catalog.entryWithDisplayName("Upper Pines"), nullptr) << what;
    }
    // Having no text at all ends the same way as having bad text.
    EXPECT_EQ(CampgroundCatalog::fromText(std::nullopt).document(), nullptr);
}

TEST(CampgroundCatalog, RepeatedKeysResolveToTheLaterEntry) {
    const std::string first =
        R"({"id":"5","name":"a","display_name":"Shared","location":"","area":""})";
    const std::string second =
        R"({"id":"5","name":"b","display_name":"Other","location":"","area":""})";
    const std::string third =
        R"({"id":"6","name":"c","display_name":"Shared","location":"","area":""})";
    // The two indexes are independent. The first entry loses its id to the second and its display
    // name to the third, so no lookup reaches it, yet it still counts among the three entries and
    // in the payload.
    CampgroundCatalog catalog =
        CampgroundCatalog::fromText(document(first + "," + second + "," + third));
    ASSERT_EQ(catalog.entries().size(), 3u);
    ASSERT_NE(catalog.entryWithID("5"), nullptr);
    EXPECT_EQ(catalog.entryWithID("5")->name, "b");
    ASSERT_NE(catalog.entryWithDisplayName("Shared"), nullptr);
    EXPECT_EQ(catalog.entryWithDisplayName("Shared")->name, "c");
    EXPECT_EQ(catalog.pagePayload().size(), 3u);
}

TEST(CampgroundCatalog, LookupsAreExact) {
    CampgroundCatalog catalog =
        CampgroundCatalog::fromText(document(std::string(ENTRY_A) + "," + ENTRY_B));
    ASSERT_NE(catalog.entryWithID("232447"), nullptr);
    EXPECT_EQ(catalog.entryWithID("232447")->displayName, "Upper Pines");
    // Ids are compared as text, without trimming, prefix matching or numeric reading: "0232447" is
    // a different id from "232447".
    for (const char* id : {" 232447", "232447 ", "232447\n", "23244", "", "0232447"})
        EXPECT_EQ(catalog.entryWithID(id), nullptr) << '"' << id << '"';
    ASSERT_NE(catalog.entryWithDisplayName("McCloud Bridge"), nullptr);
    // "Mccloud Bridge" is this entry's name and not its display name, so it must miss as well.
    for (const char* name :
         {"mccloud bridge", "McCloud  Bridge", " McCloud Bridge", "Mccloud Bridge", "McCloud"})
        EXPECT_EQ(catalog.entryWithDisplayName(name), nullptr) << name;
}

TEST(CampgroundCatalog, CopiesKeepTheirIndexes) {
    std::vector<CampgroundCatalog> held;
    {
        CampgroundCatalog made = CampgroundCatalog::fromText(document(ENTRY_A));
        // One catalog is copied and the other moved, and the source is destroyed at the end of the
        // block. An index holding pointers into the first object's storage would dangle in the
        // copy, so both must be able to look up entries on their own.
        held.push_back(made);
        held.push_back(std::move(made));
    }
    for (const CampgroundCatalog& catalog : held) {
        ASSERT_NE(catalog.entryWithID("232447"), nullptr);
        EXPECT_EQ(catalog.entryWithID("232447")->name, "UPPER PINES");
    }
}

TEST(CampgroundCatalog, PagePayloadHoldsExactlyTheFiveFields) {
    // Entry B is used because its text carries the extra rating key, which must not reach the
    // page.
    CampgroundCatalog catalog = CampgroundCatalog::fromText(document(ENTRY_B));
    std::vector<OrderedDict<std::string>> payload = catalog.pagePayload();
    ASSERT_EQ(payload.size(), 1u);
    OrderedDict<std::string> expected = {{"id", "10004152"},
                                         {"name", "Mccloud Bridge"},
                                         {"display_name", "McCloud Bridge"},
                                         {"location", "California"},
                                         {"area", "Shasta-Trinity National Forest"}};
    EXPECT_EQ(payload[0].dictionary(), expected.dictionary());
}

TEST(CampgroundCatalog, WritesBackWithTheFileKeys) {
    const std::string text = document(std::string(ENTRY_A) + "," + ENTRY_B);
    auto decoded = CampgroundCatalog::decode(text);
    ASSERT_TRUE(std::holds_alternative<CampgroundCatalogDocument>(decoded));
    const auto& original = std::get<CampgroundCatalogDocument>(decoded);
    // The second decode starts from rendered text, so a key written under another name than the
    // reader expects would fail here. Documents are compared and not texts, which leaves spacing
    // free to change.
    auto again = CampgroundCatalog::decode(PrettyJSON::render(toJSON(original)));
    ASSERT_TRUE(std::holds_alternative<CampgroundCatalogDocument>(again));
    EXPECT_EQ(std::get<CampgroundCatalogDocument>(again), original);
}

// The shipped catalog: every entry reads, and the process's own catalog is that one.
TEST(CampgroundCatalog, ShippedCatalogLoadsWhole) {
    // Binary mode keeps the bytes as they are on disk. If the file cannot be opened the text stays
    // empty, the document is null, and the assertion below stops the test.
    std::ifstream in(std::string(TARNBELL_DATA_DIR) + "/campgrounds.json", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    CampgroundCatalog fromData = CampgroundCatalog::fromText(text.str());
    ASSERT_NE(fromData.document(), nullptr);
    // This count is tied to the data file and has to change when entries are added or removed.
    EXPECT_EQ(fromData.entries().size(), 4890u);

    // Four threads ask for the shared catalog at once. Each writes only its own slot, and the
    // joins come before the slots are read. All must get the same address, so a racing first call
    // may not hand out a second catalog.
    const CampgroundCatalog* seen[4] = {};
    std::vector<std::thread> threads;
    for (auto& slot : seen)
        threads.emplace_back([&slot] { slot = &CampgroundCatalog::shared(); });
    for (auto& t : threads)
        t.join();
    for (const CampgroundCatalog* catalog : seen)
        EXPECT_EQ(catalog, seen[0]);
    const CampgroundCatalog& shared = CampgroundCatalog::shared();
    ASSERT_NE(shared.document(), nullptr);
    EXPECT_EQ(shared.entries(), fromData.entries());
    EXPECT_EQ(shared.document()->lastUpdated, "2023-06-25");
    const CampgroundCatalogEntry* porcupine = shared.entryWithID("10083831");
    ASSERT_NE(porcupine, nullptr);
    // This compares addresses: both lookups must lead to the same stored entry and not to equal
    // copies. It holds only while no later entry in the data repeats this display name.
    EXPECT_EQ(shared.entryWithDisplayName(porcupine->displayName), porcupine);
}

}  // namespace
}  // namespace tarnbell
