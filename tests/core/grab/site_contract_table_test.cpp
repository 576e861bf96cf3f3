/*
 * Checks the table of selectors, patterns and addresses that the page scripts depend on. JSON text
 * goes through SiteContractStore::parse, which yields a ContractTable or a ContractError, and the
 * tests compare the table's contents or the error's exact wording. The loading tests follow a
 * store as it tries the application folder's file, then the resource file, and ends with an empty
 * table if neither will do, while a fixture catches the diagnostic lines. Last comes fill, which
 * puts given values and table entries into a script's placeholders. The shipped table is also held
 * against the real scripts, so the two must change together.
 */
#include "core/grab/site_contract_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/base/paths.h"
#include "core/grab/grab_scripts.h"
#include "tests/support/temp_app_folder.h"

namespace tarnbell {
namespace {

namespace fs = std::filesystem;
using testing::TempAppFolder;

// Addresses in these tests are judged against the production hosts, whatever origin the
// environment names.
const ContractHosts PRODUCTION{"recreation.gov", "www.recreation.gov"};

// The folder comes from a build-time macro, so the store's own search for the resource file plays
// no part here.
std::string shippedTablePath() {
    return std::string(TARNBELL_SOURCE_RESOURCES) + "/selectors.json";
}

// A file that cannot be read gives an empty string, so the tests check for emptiness where a
// missing file must not pass for a faulty one.
std::string readWhole(const std::string& path) {
    return readFileBytes(path).value_or("");
}

// A valid table whose step "rec.page" holds the given entries (JSON array members).
std::string tableWithEntries(const std::string& entries) {
    // The entries go in as they are, with the commas between them supplied by the caller. The text
    // after them closes the list and the five objects opened here.
    return R"({"schema": 1, "revision": "r1", "sections": {"rec": {"steps": {"page": {"entries": [)" +
           entries + "]}}}}}";
}

// One entry of step "rec.page" with the given members spliced in after its id.
std::string entry(const std::string& id, const std::string& members) {
    // The members must not start or end with a comma. Nothing is checked or escaped, so a case can
    // leave out kind, value or the notes to provoke a given refusal.
    return R"({"id": ")" + id + R"(", )" + members + "}";
}

// The two notes that parse demands of an entry. With them in place a faulty case fails on the
// point it is about and not on a missing note.
const std::string NOTES = R"("matches": "m", "breaks": "b")";

// The value lands inside a JSON string unescaped, so a quote or backslash in it has to be written
// the JSON way already.
std::string cssEntry(const std::string& id, const std::string& value) {
    return entry(id, R"("kind": "css", "value": ")" + value + R"(", )" + NOTES);
}

std::string regexEntry(const std::string& id, const std::string& pattern) {
    return entry(id, R"("kind": "regex", "value": ")" + pattern + R"(", )" + NOTES);
}

// Builds the oversized patterns of the refusal cases. Repeating "a|" 150 times leaves a bar at the
// end, so the letter put after it makes the 151st alternative.
std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

// Expects parse to refuse the text. If it is accepted, ADD_FAILURE marks the test as failed
// without ending it, and an error is still returned so that the remaining cases run.
ContractError errorOf(const std::string& json) {
    ContractParseResult parsed =
        SiteContractStore::parse(json, ContractSource::bundled, PRODUCTION);
    if (auto* error = std::get_if<ContractError>(&parsed)) {
        return *error;
    }
    ADD_FAILURE() << "accepted: " << json;
    return ContractError{ContractError::NotAnObject{}};
}

// The reverse of errorOf: a refusal is reported with its description, and the caller goes on with
// an empty table.
ContractTable tableOf(const std::string& json) {
    ContractParseResult parsed =
        SiteContractStore::parse(json, ContractSource::bundled, PRODUCTION);
    if (auto* error = std::get_if<ContractError>(&parsed)) {
        ADD_FAILURE() << "refused with " << error->description() << ": " << json;
        return ContractTable::empty();
    }
    return std::get<ContractTable>(parsed);
}

// Runs the real file through the same parse as the made-up tables, then walks sections, steps and
// entries to see that the lookup by id agrees with the nested form.
TEST(SiteContractTable, ShippedTableValidates) {
    const std::string bytes = readWhole(shippedTablePath());
    // Without this a missing file would show up as a JSON error.
    ASSERT_FALSE(bytes.empty());
    const ContractTable table = tableOf(bytes);
    EXPECT_EQ(table.schema, 1);
    EXPECT_FALSE(table.revision.empty());
    EXPECT_EQ(table.source, ContractSource::bundled);
    ASSERT_TRUE(table.sections.contains("rec"));

    std::size_t entries = 0;
    for (const auto& [sectionKey, section] : table.sections) {
        for (const auto& [stepKey, step] : section.steps) {
            for (const ContractEntry& entry : step.entries) {
                ++entries;
                // rfind with position 0 can match at the beginning only, so this asks whether the
                // id starts with its section and step: an entry in step page of section rec has to
                // begin with "rec.page.".
                EXPECT_EQ(entry.id.rfind(sectionKey + "." + stepKey + ".", 0), 0u) << entry.id;
                // at() throws when an id is missing from the index, so a gap there fails the test
                // too.
                EXPECT_EQ(table.byID.at(entry.id), entry);
            }
        }
    }
    EXPECT_GT(entries, 0u);
    // Compared with a count taken from the nested steps, so an entry lost on the way into the
    // table's total is noticed.
    EXPECT_EQ(table.count(), entries);

    // Validation does not hang on the origin in force: the standard hosts accept it too.
    EXPECT_TRUE(std::holds_alternative<ContractTable>(
        SiteContractStore::parse(bytes, ContractSource::bundled)));
}

// Every selector, class, id, pattern, field and word the table names is written, exactly so,
// in one of the page scripts; a script changed without the table (or the other way) fails here.
TEST(SiteContractTable, ShippedEntriesAreWhatThePageScriptsUse) {
    // The scripts are joined into one text, so a value may occur in whichever script needs it; the
    // test does not tie an entry to one script.
    std::string scripts;
    for (std::string_view name : GrabScripts::REQUIRED) {
        const std::string path =
            std::string(TARNBELL_SOURCE_RESOURCES) + "/templates/" + std::string(name) + ".js";
        const std::string text = readWhole(path);
        // An unread script would make its entries look unused further down, so the test stops here
        // and names the file.
        ASSERT_FALSE(text.empty()) << path;
        scripts += text;
    }
    // These three do not come from the template files read above: the first is built by a function
    // that needs dates. Without them, values written only there would be reported as missing.
    scripts += GrabScripts::seedSearchDates("July 4, 2025", "July 6, 2025");
    scripts += GrabScripts::DATE_VERIFY;
    scripts += GrabScripts::SEARCH_SESSION_PROBE;

    const ContractTable table = tableOf(readWhole(shippedTablePath()));
    for (const auto& [id, entry] : table.byID) {
        // The kinds listed first hold text that a script repeats letter for letter. Values are
        // compared after JSON decoding, so a backslash doubled in the table is sought as a single
        // one.
        switch (entry.kind) {
            case ContractKind::css:
            case ContractKind::id:
            case ContractKind::class_:
            case ContractKind::regex:
            case ContractKind::text:
            case ContractKind::field:
            case ContractKind::list:
                for (const std::string& value : entry.values) {
                    EXPECT_NE(scripts.find(value), std::string::npos) << id << ": " << value;
                }
                break;
            // Entries of kind url, url_template, format, path and number are not looked for in the
            // scripts.
            default:
                break;
        }
    }
}

// Shows how lenient parse is about members it does not need: unknown ones are passed over, a
// missing title or label falls back to the key, a missing host becomes an empty string, and a note
// that is not text is dropped without refusing the table. Two entries in rec.page and one in
// other.x give the count of 3.
TEST(SiteContractTable, ReadsSectionsStepsAndEntries) {
    const ContractTable table = tableOf(R"({
        "schema": 1, "revision": "r7", "note": "n", "unknown": [1, 2],
        "sections": {
            "rec": {"label": "Booking", "host": "www.recreation.gov", "steps": {
                "page": {"title": "Page", "entries": [
                    {"id": "rec.page.a", "kind": "list", "values": ["x", "y"], "matches": "m",
                     "breaks": "b", "note": "why", "extra": true},
                    {"id": "rec.page.b", "kind": "url", "value": "https://ridb.recreation.gov/api",
                     "matches": "m", "breaks": "b", "note": 5}
                ]},
                "cart": {"entries": []}
            }},
            "other": {"steps": {"x": {"entries": [
                {"id": "other.x.c", "kind": "number", "value": "3", "matches": "m", "breaks": "b"}
            ]}}}
        }
    })");
    EXPECT_EQ(table.revision, "r7");
    EXPECT_EQ(table.note, "n");
    EXPECT_EQ(table.count(), 3u);
    const ContractSection& rec = table.sections.at("rec");
    EXPECT_EQ(rec.label, "Booking");
    EXPECT_EQ(rec.host, "www.recreation.gov");
    EXPECT_EQ(rec.steps.at("page").title, "Page");
    // The cart step has no title in the JSON. A step without entries is allowed as long as the
    // list itself is there.
    EXPECT_EQ(rec.steps.at("cart").title, "cart");
    EXPECT_TRUE(rec.steps.at("cart").entries.empty());
    EXPECT_EQ(table.sections.at("other").label, "other");
    EXPECT_EQ(table.sections.at("other").host, "");

    const ContractEntry& a = table.byID.at("rec.page.a");
    EXPECT_EQ(a.kind, ContractKind::list);
    EXPECT_EQ(a.values, (std::vector<std::string>{"x", "y"}));
    // value() is the first of values, for a list as for an entry written with a single value.
    EXPECT_EQ(a.value(), "x");
    EXPECT_EQ(a.note, "why");
    // Entry b has the number 5 as its note.
    EXPECT_EQ(table.byID.at("rec.page.b").note, std::nullopt);
    // The step and the index hold equal entries, so either way of reaching one gives the same
    // data.
    EXPECT_EQ(rec.steps.at("page").entries.front(), a);
}

// Each case is faulty in a chosen way, and the full message is compared, so a reworded error fails
// here. The order of the checks counts when more than one thing is wrong: a table holding schema 0
// and nothing else is refused for its schema, not for the missing revision, and an entry with an
// unknown kind and no value is refused for its kind.
TEST(SiteContractTable, EachRefusalReadsAsItShould) {
    // A well-formed rec section, so the cases about schema and revision fail on those members and
    // nothing else.
    const std::string rec = R"("sections": {"rec": {"steps": {"page": {"entries": []}}}})";
    // The address cases pin down what counts as the host. It is read from behind the user part,
    // without the port and in lower case, so a site name placed before an @ does not pass for the
    // host. Ending in the same letters is not enough either: notrecreation.gov is refused, while a
    // subdomain set off by a dot is accepted in the next test.
    struct Case {
        const char* what;
        // The pattern cases go past a limit, and length is judged before the others. Spelled-out
        // repeats multiply. In x(ab{3}){5000} one round counts a, three b and the group itself, so
        // the sum is 1 + 5000 × 5 = 25001. a{101}{101} gives 101 × 101 = 10201. In xa*{5001} the
        // letter and its loop count 2, so the sum is 1 + 5001 × 2 = 10003.
        std::string json;
        // The whole text that description() returns. A forbidden term is named in lower case
        // however the entry spells it: X-User-Agent is reported as user-agent, and a Kelvin sign
        // in place of k still gives cookie. The id and the later values of a list are searched as
        // well as the first value.
        std::string description;
    } cases[] = {
        {"not JSON", "{\"schema\": 1,", "could not be read (the text is not valid JSON)"},
        {"not an object", "[1, 2]", "the file is not a table"},
        {"no schema", R"({"revision": "r", )" + rec + "}", "\u2018schema\u2019 is missing"},
        {"schema as text", R"({"schema": "1", "revision": "r", )" + rec + "}",
         "\u2018schema\u2019 is missing"},
        {"schema 2", R"({"schema": 2, "revision": "r", )" + rec + "}",
         "it is written for schema 2; this build reads schema 1"},
        {"schema 0", R"({"schema": 0})", "it is written for schema 0; this build reads schema 1"},
        {"no revision", R"({"schema": 1, )" + rec + "}", "\u2018revision\u2019 is missing"},
        {"empty revision", R"({"schema": 1, "revision": "", )" + rec + "}",
         "\u2018revision\u2019 is missing"},
        {"no sections", R"({"schema": 1, "revision": "r"})", "\u2018sections\u2019 is missing"},
        {"sections as a list", R"({"schema": 1, "revision": "r", "sections": []})",
         "\u2018sections\u2019 is missing"},
        {"no rec section",
         R"({"schema": 1, "revision": "r", "sections": {"other": {"steps": {}}}})",
         "the \u2018rec\u2019 section is missing"},
        {"section without steps", R"({"schema": 1, "revision": "r", "sections": {"rec": {}}})",
         "rec is missing steps"},
        {"another section without steps",
         R"({"schema": 1, "revision": "r", "sections": {"rec": {"steps": {}}, "more": {"steps": []}}})",
         "more is missing steps"},
        {"step without entries",
         R"({"schema": 1, "revision": "r", "sections": {"rec": {"steps": {"page": {"entries": {}}}}}})",
         "rec.page is missing entries"},
        {"entry that is not an object", tableWithEntries("\"rec.page.a\""),
         "rec.page is missing an entry"},
        {"entry without id", tableWithEntries(R"({"kind": "css", "value": "a", )" + NOTES + "}"),
         "rec.page is missing an id"},
        {"entry with an empty id", tableWithEntries(entry("", R"("kind": "css")")),
         "rec.page is missing an id"},
        {"id naming another step", tableWithEntries(cssEntry("rec.cart.button", "a")),
         "rec.cart.button is filed under rec.page. but is not named for it"},
        {"id running into the step's key", tableWithEntries(cssEntry("rec.pages.button", "a")),
         "rec.pages.button is filed under rec.page. but is not named for it"},
        {"no kind", tableWithEntries(entry("rec.page.a", R"("value": "a", )" + NOTES)),
         "rec.page.a is missing kind"},
        {"unknown kind",
         tableWithEntries(entry("rec.page.a", R"("kind": "xpath", "value": "a", )" + NOTES)),
         "rec.page.a has an unknown kind \u2018xpath\u2019"},
        {"values holding a number",
         tableWithEntries(entry("rec.page.a", R"("kind": "list", "values": ["a", 2], )" + NOTES)),
         "rec.page.a is missing a usable values list"},
        {"no value", tableWithEntries(entry("rec.page.a", R"("kind": "css", )" + NOTES)),
         "rec.page.a is missing a value"},
        {"empty values list",
         tableWithEntries(entry("rec.page.a", R"("kind": "list", "values": [], )" + NOTES)),
         "rec.page.a is missing a value"},
        {"empty first value",
         tableWithEntries(entry("rec.page.a", R"("kind": "list", "values": ["", "b"], )" + NOTES)),
         "rec.page.a is missing a value"},
        {"value that is not text",
         tableWithEntries(entry("rec.page.a", R"("kind": "number", "value": 3, )" + NOTES)),
         "rec.page.a is missing a value"},
        {"no matches note",
         tableWithEntries(entry("rec.page.a", R"("kind": "css", "value": "a", "breaks": "b")")),
         "rec.page.a is missing a note saying what it matches"},
        {"empty breaks note",
         tableWithEntries(
             entry("rec.page.a", R"("kind": "css", "value": "a", "matches": "m", "breaks": "")")),
         "rec.page.a is missing a note saying what breaks without it"},
        {"forbidden term in a value",
         tableWithEntries(cssEntry("rec.page.a", "navigator.webdriver")),
         "rec.page.a mentions \u2018navigator\u2019. This table may not touch anything about how "
         "requests identify themselves"},
        {"forbidden term in capitals", tableWithEntries(cssEntry("rec.page.a", "X-User-Agent")),
         "rec.page.a mentions \u2018user-agent\u2019. This table may not touch anything about "
         "how requests identify themselves"},
        {"forbidden term in the id", tableWithEntries(cssEntry("rec.page.cookie_banner", "#b")),
         "rec.page.cookie_banner mentions \u2018cookie\u2019. This table may not touch anything "
         "about how requests identify themselves"},
        {"forbidden term written with a Kelvin sign",
         tableWithEntries(cssEntry("rec.page.a", "coo\u212Aie")),
         "rec.page.a mentions \u2018cookie\u2019. This table may not touch anything about how "
         "requests identify themselves"},
        {"forbidden term in a later value",
         tableWithEntries(
             entry("rec.page.a", R"("kind": "list", "values": ["a", "socks5://x"], )" + NOTES)),
         "rec.page.a mentions \u2018socks5\u2019. This table may not touch anything about how "
         "requests identify themselves"},
        {"address on another host",
         tableWithEntries(
             entry("rec.page.a", R"("kind": "url", "value": "https://evil.example/x", )" + NOTES)),
         "rec.page.a points at evil.example, which is not the booking site"},
        {"another host behind a user part",
         tableWithEntries(entry(
             "rec.page.a",
             R"("kind": "url", "value": "https://www.recreation.gov@evil.example/", )" + NOTES)),
         "rec.page.a points at evil.example, which is not the booking site"},
        {"another host with a port",
         tableWithEntries(
             entry("rec.page.a",
                   R"("kind": "url", "value": "https://Evil.Example:8443/cart", )" + NOTES)),
         "rec.page.a points at evil.example, which is not the booking site"},
        {"a host that only ends like the site",
         tableWithEntries(entry(
             "rec.page.a", R"("kind": "url", "value": "https://notrecreation.gov/", )" + NOTES)),
         "rec.page.a points at notrecreation.gov, which is not the booking site"},
        {"a pattern that does not compile",
         tableWithEntries(entry("rec.page.a", R"("kind": "regex", "value": "([a-z", )" + NOTES)),
         "rec.page.a is not a usable pattern: ([a-z"},
        {"a later pattern that does not compile",
         tableWithEntries(
             entry("rec.page.a", R"("kind": "regex", "values": ["ok", "a{2,1}"], )" + NOTES)),
         "rec.page.a is not a usable pattern: a{2,1}"},
        {"a pattern long enough to overflow the compiler's stack",
         tableWithEntries(regexEntry("rec.page.a", std::string(100000, 'a'))),
         "rec.page.a is not a usable pattern: it has 100000 characters, more than the 1000 "
         "allowed"},
        {"a pattern of many alternatives that takes seconds to compile",
         tableWithEntries(regexEntry("rec.page.a", repeated("a|", 20000))),
         "rec.page.a is not a usable pattern: it has 40000 characters, more than the 1000 "
         "allowed"},
        {"a short pattern of too many alternatives",
         tableWithEntries(regexEntry("rec.page.a", repeated("a|", 150) + "b")),
         "rec.page.a is not a usable pattern: it has 151 alternatives, more than the 100 "
         "allowed"},
        {"a pattern nested too deep to compile safely",
         tableWithEntries(regexEntry("rec.page.a", repeated("(", 65) + "a" + repeated(")", 65))),
         "rec.page.a is not a usable pattern: it has 65 levels of nested groups, more than the "
         "64 allowed"},
        {"a pattern whose repeats spell out too much",
         tableWithEntries(regexEntry("rec.page.a", "x(ab{3}){5000}")),
         "rec.page.a is not a usable pattern: it has 25001 items once its repeats are spelled "
         "out, more than the 10000 allowed"},
        {"a repeat of a repeat, which the engine builds as the product",
         tableWithEntries(regexEntry("rec.page.a", "a{101}{101}")),
         "rec.page.a is not a usable pattern: it has 10201 items once its repeats are spelled "
         "out, more than the 10000 allowed"},
        {"a repeat of a loop", tableWithEntries(regexEntry("rec.page.a", "xa*{5001}")),
         "rec.page.a is not a usable pattern: it has 10003 items once its repeats are spelled "
         "out, more than the 10000 allowed"},
        {"many patterns, each within its own bound", tableWithEntries([] {
             // One a{99}{99} comes to 99 × 99 = 9801 items, within the 10000 allowed to a single
             // pattern. The table's running total refuses it: p0 and p1 add up to 19602, and p2
             // brings 29403, over the 20000 allowed. That is why the message names p2 although 200
             // patterns are given.
             std::string entries;
             for (int i = 0; i < 200; ++i) {
                 // No comma before the first entry, as the text goes straight into a JSON list.
                 entries += (i == 0 ? "" : ", ") +
                            regexEntry("rec.page.p" + std::to_string(i), "a{99}{99}");
             }
             return entries;
         }()),
         "rec.page.p2 is not a usable pattern: it has 29403 items together with the table's "
         "earlier patterns once their repeats are spelled out, more than the 20000 allowed"},
        {"the same id twice",
         tableWithEntries(cssEntry("rec.page.a", "x") + ", " + cssEntry("rec.page.a", "y")),
         "rec.page.a appears twice"},
        {"checks run in order: kind before value",
         tableWithEntries(entry("rec.page.a", R"("kind": "xpath", )" + NOTES)),
         "rec.page.a has an unknown kind \u2018xpath\u2019"},
    };
    for (const Case& c : cases) {
        // A wrongly accepted text does not end the loop, so one failing case does not hide those
        // after it.
        EXPECT_EQ(errorOf(c.json).description(), c.description) << c.what;
    }
}

// The other side of the refusal cases, with values right at the limits: 1000 characters pass, and
// 99 alternatives plus a last letter make the 100 allowed. The kind matters for addresses: a
// url_template without a host leaves nothing to compare and passes, and a path beginning with two
// slashes is not judged as an address.
TEST(SiteContractTable, AcceptsTheBookingSiteAndPlainPatterns) {
    struct Case {
        const char* what;
        // The members after the id, without the notes, which the loop adds. The look-ahead case
        // uses the raw-string delimiter j because its pattern ends in a round bracket followed by
        // a quote, which would end a plain raw string early. Backslashes are doubled for JSON, so
        // the pattern itself has single ones.
        std::string members;
    } cases[] = {
        {"the site's own address", R"("kind": "url", "value": "https://www.recreation.gov/cart")"},
        {"a subdomain", R"("kind": "url", "value": "https://ridb.recreation.gov/api/v1")"},
        {"the bare domain in capitals with a port",
         R"("kind": "url", "value": "HTTPS://RECREATION.GOV:443/x")"},
        {"an address without a host", R"("kind": "url_template", "value": "file:///x")"},
        {"a path without a scheme", R"("kind": "path", "value": "//evil.example/x")"},
        {"a pattern with escaped slashes",
         R"("kind": "regex", "value": "\\/camping\\/campsites\\/([^\\/?#]+)\\/?$")"},
        {"a pattern with a look-ahead",
         R"j("kind": "regex", "value": "(\\d{1,2}):(\\d{2})(?![0-9:])")j"},
        {"a pattern with a unicode escape", R"("kind": "regex", "value": "don[\\u2019']t")"},
        {"a term that merely resembles a forbidden one", R"("kind": "text", "value": "captcha")"},
        {"a pattern at the length bound",
         R"("kind": "regex", "value": ")" + std::string(1000, 'a') + "\""},
        {"a pattern at the alternatives bound",
         R"("kind": "regex", "value": ")" + repeated("a|", 99) + "\u00e9\""},
    };
    for (const Case& c : cases) {
        const ContractTable table =
            tableOf(tableWithEntries(entry("rec.page.a", c.members + ", " + NOTES)));
        // A refused table comes back empty from tableOf, so the count of 1 shows that the entry
        // got in.
        EXPECT_EQ(table.count(), 1u) << c.what;
    }
}

// A list becomes an array even with one value, while the other kinds use their first value alone.
// A number is written bare when its whole text is an integer that fits 64 signed bits, in plain
// form: +007 becomes 7 and -0 becomes 0. Otherwise it stays a quoted string, as with 12.5, a
// leading space, or 9223372036854775808, one above the largest.
TEST(SiteContractTable, EntriesBecomeJavaScriptLiterals) {
    struct Case {
        ContractKind kind;
        std::vector<std::string> values;
        std::string literal;
    } cases[] = {
        {ContractKind::list, {"a", "b\"c"}, R"(["a", "b\"c"])"},
        {ContractKind::list, {"only"}, R"(["only"])"},
        {ContractKind::number, {"+007"}, "7"},
        {ContractKind::number, {"-0"}, "0"},
        {ContractKind::number, {"-9223372036854775808"}, "-9223372036854775808"},
        {ContractKind::number, {"9223372036854775808"}, R"("9223372036854775808")"},
        {ContractKind::number, {"12.5"}, R"("12.5")"},
        {ContractKind::number, {" 4"}, R"(" 4")"},
        {ContractKind::css, {"a[href*='/x/']", "ignored"}, R"("a[href*='/x/']")"},
        {ContractKind::regex, {"caf\u00e9\n"}, R"("caf\u00e9\n")"},
        {ContractKind::text, {}, R"("")"},
    };
    for (const Case& c : cases) {
        // Filled in by hand and not parsed, so that an entry with no values can be tried, which
        // parse would refuse. Its literal is an empty quoted string.
        ContractEntry entry;
        entry.id = "rec.page.x";
        entry.kind = c.kind;
        entry.values = c.values;
        EXPECT_EQ(contractLiteral(entry), c.literal) << c.literal;
    }
}

// The texts are those used in the table's JSON, and they are not the enumerator names throughout:
// class belongs to class_, and urlTemplate is refused where url_template is right.
TEST(SiteContractTable, KindsAndSourcesReadAsTheirTexts) {
    const char* texts[] = {"css",          "id",    "class", "regex",  "text", "url",
                           "url_template", "field", "list",  "format", "path", "number"};
    for (const char* text : texts) {
        const std::optional<ContractKind> kind = contractKindFromRaw(text);
        ASSERT_TRUE(kind) << text;
        EXPECT_EQ(rawValue(*kind), text);
    }
    EXPECT_FALSE(contractKindFromRaw("urlTemplate"));
    // Written with a space here, while the diagnostic lines below say app_folder.
    EXPECT_EQ(rawValue(ContractSource::appFolder), "app folder");
    EXPECT_EQ(rawValue(ContractSource::bundled), "bundled");
    EXPECT_EQ(rawValue(ContractSource::none), "none");
}

// Files in a private folder, and the table's diagnostic lines caught for the test's duration.
class SiteContractLoading : public ::testing::Test {
  protected:
    void SetUp() override {
        // The sink lives outside the fixture and is shared with other tests, so the earlier one is
        // kept for TearDown to put back.
        previousSink_ = SiteContracts::logSink().get();
        // The lambda holds this and writes to lines_, so it must not stay in place longer than the
        // fixture lives.
        SiteContracts::logSink().set([this](const LogLine& line) {
            EXPECT_EQ(line.kind, LogKind::diagnostic);
            EXPECT_EQ(line.campground, std::nullopt);
            lines_.push_back(line.text);
        });
    }
    void TearDown() override { SiteContracts::logSink().set(previousSink_); }

    // Makes the parent folders first, so names such as res/selectors.json work, and replaces a
    // file that is already there. The stream is a temporary closed at the end of its statement, so
    // the text is written out before the path is returned.
    std::string write(const std::string& name, const std::string& text) {
        const std::string path = folder_.path(name);
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // Like tableWithEntries, but with a revision to choose, so a test can tell which file a store
    // has loaded.
    static std::string table(const std::string& revision, const std::string& entries) {
        return R"({"schema": 1, "revision": ")" + revision +
               R"(", "sections": {"rec": {"steps": {"page": {"entries": [)" + entries + "]}}}}}";
    }

    TempAppFolder folder_;
    // Texts in the order they were logged, across the several stores a test may make.
    std::vector<std::string> lines_;
    std::function<void(const LogLine&)> previousSink_;
};

// Both files are valid and share an id, so the value tells which one won. The one line logged is
// about the application folder's file; the resource file is not mentioned.
TEST_F(SiteContractLoading, TheApplicationFolderComesFirst) {
    const std::string repair =
        write("selectors.json", table("fix-2", cssEntry("rec.page.a", "#repaired")));
    const std::string bundled =
        write("res/selectors.json", table("ship-1", cssEntry("rec.page.a", "#shipped")));
    // The constructor loads at once, so table() can be read without a call to reload.
    SiteContractStore store(repair, bundled);
    EXPECT_EQ(store.table().source, ContractSource::appFolder);
    EXPECT_EQ(store.entry("rec.page.a")->value(), "#repaired");
    EXPECT_EQ(
        lines_,
        (std::vector<std::string>{"site_table | source=app_folder | result=ok | revision=fix-2 | "
                                  "entries=1 | path=" +
                                  repair}));
}

// A repair file that fails validation is dropped whole and the resource file is used in its place.
// The line logged gives the reason, and the resource file's own success adds no line.
TEST_F(SiteContractLoading, ABadRepairFileFallsBackToTheResourceFile) {
    const std::string repair = write("selectors.json", R"({"schema": 2})");
    const std::string bundled =
        write("res/selectors.json", table("ship-1", cssEntry("rec.page.a", "#shipped")));
    SiteContractStore store(repair, bundled);
    EXPECT_EQ(store.table().source, ContractSource::bundled);
    EXPECT_EQ(store.table().revision, "ship-1");
    EXPECT_EQ(lines_, (std::vector<std::string>{
                          "site_table | source=app_folder | result=ignored | fallback=bundled | "
                          "error=it is written for schema 2; this build reads schema 1 | path=" +
                          repair}));
}

// Having no repair file is not an error and is not logged, in contrast to a file that is there but
// cannot be used.
TEST_F(SiteContractLoading, AMissingRepairFileIsPassedSilently) {
    const std::string bundled =
        write("res/selectors.json", table("ship-1", cssEntry("rec.page.a", "#shipped")));
    SiteContractStore store(folder_.path("selectors.json"), bundled);
    EXPECT_EQ(store.table().source, ContractSource::bundled);
    EXPECT_TRUE(lines_.empty());
}

// Something does exist at the path, so this is not the silent case above: the failed open is
// logged. With no resource file to turn to, a second line says that the scripts' inline values are
// the fallback.
TEST_F(SiteContractLoading, ARepairPathThatIsAFolderIsIgnored) {
    fs::create_directories(folder_.path("selectors.json"));
    SiteContractStore store(folder_.path("selectors.json"), std::nullopt);
    EXPECT_EQ(store.table(), ContractTable::empty());
    EXPECT_EQ(lines_, (std::vector<std::string>{
                          "site_table | source=app_folder | result=ignored | fallback=bundled | "
                          "error=could not be read (the file could not be opened) | path=" +
                              folder_.path("selectors.json"),
                          "site_table | source=none | fallback=inline_script_values"}));
}

// Three ways to be left without a resource file: no path, a file that is not an object, and a path
// with nothing there. The lines of the three stores add up in that order. A failed resource file
// gives one line with its error and no further source=none line, and a missing one is reported,
// unlike a missing repair file.
TEST_F(SiteContractLoading, WithoutAUsableResourceFileTheTableIsEmpty) {
    {
        SiteContractStore store(std::nullopt, std::nullopt);
        EXPECT_EQ(store.table(), ContractTable::empty());
        // Looking up an id in the empty table gives an empty optional.
        EXPECT_EQ(store.entry("rec.page.a"), std::nullopt);
    }
    {
        // Valid JSON, but a list, so the refusal comes from the table check and not from the JSON
        // reader.
        SiteContractStore store(std::nullopt, write("res/selectors.json", "[]"));
        EXPECT_EQ(store.table(), ContractTable::empty());
    }
    {
        SiteContractStore store(std::nullopt, folder_.path("gone/selectors.json"));
        EXPECT_EQ(store.table(), ContractTable::empty());
    }
    EXPECT_EQ(lines_, (std::vector<std::string>{
                          "site_table | source=none | fallback=inline_script_values",
                          "site_table | source=bundled | result=failed | "
                          "fallback=inline_script_values | error=the file is not a table",
                          "site_table | source=bundled | result=failed | "
                          "fallback=inline_script_values | error=could not be read (the file "
                          "could not be opened)"}));
}

// The repair path is given but nothing is there yet, so the store starts with the resource file.
// reload looks at the paths afresh and finds the repair file written in between.
TEST_F(SiteContractLoading, ReloadReplacesTheTableButNotCopiesHandedOut) {
    const std::string repair = folder_.path("selectors.json");
    const std::string bundled =
        write("res/selectors.json", table("ship-1", cssEntry("rec.page.a", "#shipped")));
    SiteContractStore store(repair, bundled);
    // A copy and not a reference, so it has to keep the old values across the reload.
    const ContractTable before = store.table();

    write("selectors.json", table("fix-2", cssEntry("rec.page.a", "#repaired")));
    store.reload();
    EXPECT_EQ(store.table().revision, "fix-2");
    EXPECT_EQ(store.entry("rec.page.a")->value(), "#repaired");
    EXPECT_EQ(before.revision, "ship-1");
    EXPECT_EQ(before.byID.at("rec.page.a").value(), "#shipped");
}

// folder_.run makes the temporary folder the application folder while the lambda runs, so the
// default paths have to be asked for inside it.
TEST_F(SiteContractLoading, TheRepairFileLivesInTheApplicationFolder) {
    folder_.run([&] {
        EXPECT_EQ(SiteContractStore::repairFile(), Paths::join(folder_.appDir(), "selectors.json"));
        write("selectors.json", table("fix-3", cssEntry("rec.page.a", "#here")));
        // Takes its paths by default. The repair file is valid and comes first, so the result does
        // not depend on whether a resource file is found.
        SiteContractStore store;
        EXPECT_EQ(store.overrideURL(), Paths::join(folder_.appDir(), "selectors.json"));
        EXPECT_EQ(store.table().revision, "fix-3");
    });
}

// The search makes two passes: selectors.json directly in the candidates, in order, and then
// Resources/selectors.json in them. A file directly in a late candidate therefore beats one under
// Resources in an earlier candidate.
TEST_F(SiteContractLoading, TheResourceFileIsTheFirstCandidateThatIsAFile) {
    const std::string first = folder_.path("first");
    const std::string second = folder_.path("second");
    const std::string third = folder_.path("third");
    fs::create_directories(first + "/selectors.json");  // a folder does not count
    write("third/Resources/selectors.json", "{}");
    // first has a folder of that name and second has nothing, so the file under third's Resources
    // is found in the second pass.
    EXPECT_EQ(SiteContractStore::findBundledFile({first, second, third}),
              third + "/Resources/selectors.json");
    write("third/selectors.json", "{}");
    // Within one candidate the direct file comes before the one under Resources.
    EXPECT_EQ(SiteContractStore::findBundledFile({first, second, third}),
              third + "/selectors.json");
    write("second/Resources/selectors.json", "{}");
    // second now has a file under Resources, but third's direct file still wins. A search that
    // finished one candidate before the next would return second's.
    EXPECT_EQ(SiteContractStore::findBundledFile({first, second, third}),
              third + "/selectors.json");
    // With third left out no direct file remains, and the second pass finds this one.
    EXPECT_EQ(SiteContractStore::findBundledFile({first, second}),
              second + "/Resources/selectors.json");
    EXPECT_EQ(SiteContractStore::findBundledFile({first}), std::nullopt);
}

// A placeholder such as __BUTTON__ is filled from the given values first, and failing that from
// the entry whose id is the prefix, a dot and the name in lower case, here rec.page.button. Given
// values go in as they stand, so WANT brings its own quotes. Table entries are written as
// literals, so the number +5 becomes 5.
TEST_F(SiteContractLoading, FillsPlaceholdersFromValuesThenTheTable) {
    const std::string bundled = write(
        "res/selectors.json",
        table("ship-1",
              cssEntry("rec.page.want", "#from-table") + ", " +
                  entry("rec.page.limit", R"("kind": "number", "value": "+5", )" + NOTES) + ", " +
                  entry("rec.page.names",
                        R"("kind": "list", "values": ["a", "__WANT__"], )" + NOTES) +
                  ", " + cssEntry("rec.page.button", "button[aria-label='Add']")));
    SiteContractStore store(std::nullopt, bundled);

    // __OTHER__ is in neither source and occurs twice, to show how a leftover is reported.
    const std::string script =
        "f(__WANT__, __LIMIT__, __NAMES__, __BUTTON__, __OTHER__, __OTHER__)";
    // WANT has both a given value and an entry, and the given one wins. The list entry holds the
    // text __WANT__, which must come out unchanged: text put in by the fill is not searched for
    // placeholders again.
    const SiteContracts::FilledScript filled =
        store.fill(script, {{"WANT", "\"given\""}}, std::string("rec.page"));
    EXPECT_EQ(
        filled.text,
        R"(f("given", 5, ["a", "__WANT__"], "button[aria-label='Add']", __OTHER__, __OTHER__))");
    // Reported once though it occurs twice, and without its underscores; in the text both places
    // stay as they were.
    EXPECT_EQ(filled.unresolved, (std::vector<std::string>{"OTHER"}));

    // Without a prefix the table is not consulted.
    const SiteContracts::FilledScript bare = store.fill(script, {{"WANT", "1"}}, std::nullopt);
    EXPECT_EQ(bare.text, "f(1, __LIMIT__, __NAMES__, __BUTTON__, __OTHER__, __OTHER__)");
    // The names come in the order in which they first appear in the script.
    EXPECT_EQ(bare.unresolved, (std::vector<std::string>{"LIMIT", "NAMES", "BUTTON", "OTHER"}));
    // Unresolved names are handed back to the caller and not logged.
    EXPECT_TRUE(lines_.empty());
}

}  // namespace
}  // namespace tarnbell
