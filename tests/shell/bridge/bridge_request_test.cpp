// The method table, request parsing and reply checking: what the interface may send and what a
// handler may answer, with every refusal's exact text.

#include <QDateTime>
#include <QStringList>
#include <QVariant>

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/base/json_reader.h"
#include "shell/bridge/bridge_method.h"
#include "shell/bridge/bridge_request.h"

namespace tarnbell {
namespace {

// Feeds Qt values through the request parser, the value-kind matcher and the reply checker, and
// compares the typed result or the refusal text. A call can fail on its name, its argument count,
// a value with no JSON form, or the wrong kind; replies are checked the other way, from a
// handler's map against the schemas of its method. Small helpers turn results into plain strings
// so that the tables can hold exact texts. The last test drives the same parser with random
// values. NULL_VARIANT stands for an explicit null, which the parser reports as "null", while an
// empty QVariant() is reported as "missing".
const QVariant NULL_VARIANT = QVariant::fromValue(nullptr);

// Text that does not parse records a test failure showing the text and then yields a default
// value, so a typing slip in a table row is reported as such and the remaining rows still run.
JSONValue json(const std::string& text) {
    auto value = JSONReader::parse(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value.value_or(JSONValue());
}

// An accepted call gives the word "accepted" instead of an empty string, so a call that should
// have been refused shows up as a readable mismatch against the expected text.
std::string refusal(const std::string& method, const QVariantList& arguments) {
    auto parsed = BridgeRequest::parse(method, arguments);
    return parsed.ok() ? std::string("accepted") : parsed.error().description();
}

// Holds the same seven keys as the watchSettings row that matches in ShapesOfEveryKind. With a
// required key gone, start_watching would be refused and the count test would stop at its first
// assertion for that method.
QVariantMap watchSettings() {
    return QVariantMap{{"enabled_campgrounds", QStringList{"Upper Pines"}},
                       {"date_ranges", QVariantList{}},
                       {"auto_open", false},
                       {"crazy_mode", false},
                       {"crazy_rehearse", false},
                       {"auto_sign_in", true},
                       {"accessible_ok", false}};
}

// A well-formed argument list for every method.
QVariantList validArguments(BridgeMethod method) {
    // A method that takes arguments but has no case here falls to the empty list. Its parse is
    // then refused by count, so the table test fails for it instead of passing by accident.
    switch (method) {
        case BridgeMethod::addCampground:
            return {QString("232447")};
        case BridgeMethod::addCatalogCampground:
            return {QString("232447")};
        case BridgeMethod::book:
            // Seven positions, several of them null on purpose: null is accepted for the address,
            // the dates and the label, but not for the keys at index 3, which must be a list of
            // strings.
            return {QString("https://x/camping/campsites/1"),
                    NULL_VARIANT,
                    NULL_VARIANT,
                    QStringList{"a|b|c"},
                    NULL_VARIANT,
                    QString("12"),
                    NULL_VARIANT};
        case BridgeMethod::removeCampground:
            return {QString("Mine")};
        case BridgeMethod::saveCredentials:
            // Two nulls are a complete call. They arrive as empty optionals, as
            // ArgumentsBecomeTypedFields shows.
            return {NULL_VARIANT, NULL_VARIANT};
        case BridgeMethod::savePreferences:
            return {QVariantMap{{"silent", true}}};
        case BridgeMethod::startWatching:
            return {watchSettings()};
        // Methods without arguments land here, and the too-few check is then skipped for them.
        default:
            return {};
    }
}

TEST(BridgeMethodTable, EveryMethodParsesIntoItsOwnCaseAndRefusesOtherCounts) {
    // Pins the size of the table, so adding or dropping a method fails here first. It also keeps
    // the loop below from passing on an empty list.
    ASSERT_EQ(allBridgeMethods().size(), 13u);
    for (BridgeMethod method : allBridgeMethods()) {
        std::string name(rawValue(method));
        SCOPED_TRACE(name);
        // The raw name has to read back to the same method, because the name is what the interface
        // sends and parse() is given.
        EXPECT_EQ(bridgeMethodFromRaw(name), method);
        QVariantList arguments = validArguments(method);
        auto parsed = BridgeRequest::parse(name, arguments);
        // Must stop the test on failure, since the next line reads the value of the result.
        ASSERT_TRUE(parsed.ok()) << parsed.error().description();
        EXPECT_EQ(parsed.value().method, method);

        // Wrong counts are refused by count even when the values are of the wrong kind too.
        QVariantList tooMany = arguments;
        tooMany.append(QVariant(3.5));
        // For add_campground the list grows from one to two and the text is "add_campground
        // expects 1 arguments; got 2". The plural stays even for a count of one.
        EXPECT_EQ(refusal(name, tooMany), name + " expects " + std::to_string(arguments.size()) +
                                              " arguments; got " +
                                              std::to_string(arguments.size() + 1));
        // An empty list has nothing to drop: end() - 1 would point before its beginning, and the
        // count in the expected text would wrap below zero.
        if (!arguments.isEmpty()) {
            QVariantList tooFew(arguments.begin(), arguments.end() - 1);
            EXPECT_EQ(refusal(name, tooFew), name + " expects " + std::to_string(arguments.size()) +
                                                 " arguments; got " +
                                                 std::to_string(arguments.size() - 1));
        }
    }
    // Lookup is case-sensitive: "check_now" is the name in the table, and a capitalised form of it
    // finds nothing.
    EXPECT_FALSE(bridgeMethodFromRaw("Check_Now"));
    // An unknown name is reported by name alone. The two arguments sent with it play no part in
    // the text.
    EXPECT_EQ(refusal("launch_rockets", {QVariant(true), QVariant(1)}),
              "no such method: launch_rockets");
}

TEST(BridgeMethodTable, ArgumentsBecomeTypedFields) {
    // Seven arguments fill eight fields. The extra one is the campground, which is derived from
    // the label at index 4; that label is null here, so the field is nullopt. The site "7" and the
    // number "232447" stay text and are not turned into integers.
    auto book = BridgeRequest::parse(
        "book", {QString("u"), QString("July 4, 2026"), NULL_VARIANT, QStringList{"k1", "k2"},
                 NULL_VARIANT, QString("7"), QString("232447")});
    ASSERT_TRUE(book.ok());
    EXPECT_EQ(std::get<BookArguments>(book.value().arguments), (BookArguments{"u",
                                                                              "July 4, 2026",
                                                                              std::nullopt,
                                                                              {"k1", "k2"},
                                                                              std::nullopt,
                                                                              "7",
                                                                              "232447",
                                                                              std::nullopt}));

    // Null becomes an empty optional, not an empty string, so a handler can tell a field that was
    // not given from one given as "".
    auto credentials = BridgeRequest::parse("save_credentials", {NULL_VARIANT, NULL_VARIANT});
    ASSERT_TRUE(credentials.ok());
    EXPECT_EQ(std::get<SaveCredentialsArguments>(credentials.value().arguments),
              (SaveCredentialsArguments{std::nullopt, std::nullopt}));

    // A whole double given for an integer setting is not an integer inside the patch.
    EXPECT_EQ(refusal("save_prefs", {QVariantMap{{"window_max_height", 24.0}}}),
              "save_prefs argument 0 (preferences) expects settings_patch; got object");
    // Same key and same size as the refused call, differing only in the QVariant's type. The int
    // 24 passes and is stored as a JSON integer.
    auto patch = BridgeRequest::parse("save_prefs", {QVariantMap{{"window_max_height", 24}}});
    ASSERT_TRUE(patch.ok());
    EXPECT_EQ(std::get<SavePreferencesArguments>(patch.value().arguments)
                  .preferences.values.at("window_max_height"),
              JSONValue(24));
}

// The "book" label is the only carrier of the campground's name: it is read once, here, and
// a name that holds " · " (or even " · site ") stays whole.
TEST(BridgeMethodTable, TheBookedCampgroundIsReadFromTheLabelOnceAndWhole) {
    // The label is a QVariant and not a string so that a row can pass null, which has to stay
    // distinct from an empty label.
    struct Case {
        QVariant label;
        std::optional<std::string> campground;
    };
    // The expected names match a cut at the last " · site ". In "Lake · site view · site 3 · Fri,
    // Jun 5 → Sun, Jun 7" that is the one before 3, which leaves "Lake · site view"; a cut at the
    // first would leave "Lake". A label without the marker is the name as it stands, an empty
    // label gives an empty name, and a null label gives none.
    const std::vector<Case> cases{
        {QString("Upper Pines \u00B7 site 12 \u00B7 Sat, Jul 4 \u2192 Mon, Jul 6"), "Upper Pines"},
        {QString("Camp 4 \u00B7 North \u00B7 site 3 \u00B7 Fri, Jun 5 \u2192 Sun, Jun 7"),
         "Camp 4 \u00B7 North"},
        {QString("Lake \u00B7 site view \u00B7 site 3 \u00B7 Fri, Jun 5 \u2192 Sun, Jun 7"),
         "Lake \u00B7 site view"},
        {QString("Plain label"), "Plain label"},
        {QString(""), ""},
        {QVariant::fromValue(nullptr), std::nullopt},
    };
    for (const Case& c : cases) {
        // The label goes in at index 4. The other six values stay the same, so a difference
        // between rows can come from the label alone.
        auto book = BridgeRequest::parse(
            "book", {QString("u"), QString("July 4, 2026"), NULL_VARIANT, QStringList{"k1"},
                     c.label, QString("3"), QString("232447")});
        ASSERT_TRUE(book.ok()) << c.label.toString().toStdString();
        EXPECT_EQ(std::get<BookArguments>(book.value().arguments).campground, c.campground)
            << c.label.toString().toStdString();
    }
}

TEST(BridgeMethodTable, ArgumentRefusalsNameIndexKindAndType) {
    struct Case {
        std::string method;
        QVariantList arguments;
        std::string description;
    };
    // Kind refusals follow one pattern: method, zero-based index, argument name, declared kind,
    // then the type received. The first unfit argument is the one named: the book call with seven
    // nulls is refused at index 3, because the three nulls before it are allowed. The number types
    // are told apart, so 232447 is "integer" and 2.5 is "number". A list with one wrong element is
    // still reported as "array", and a patch with one unknown key as "object".
    const std::vector<Case> cases = {
        {"start_watching",
         {NULL_VARIANT},
         "start_watching argument 0 (settings) expects watch_settings; got null"},
        {"add_campground",
         {QVariant(true)},
         "add_campground argument 0 (campground) expects string; got boolean"},
        {"add_campground",
         {QVariant(232447)},
         "add_campground argument 0 (campground) expects string; got integer"},
        {"add_campground",
         {QVariant(2.5)},
         "add_campground argument 0 (campground) expects string; got number"},
        {"remove_campground",
         {QVariantList{}},
         "remove_campground argument 0 (name) expects string; got array"},
        {"add_catalog_campground",
         {QVariantMap{}},
         "add_catalog_campground argument 0 (campground_id) expects string; got object"},
        {"book",
         {NULL_VARIANT, NULL_VARIANT, NULL_VARIANT, QVariantList{QString("a"), QVariant(1)},
          NULL_VARIANT, NULL_VARIANT, NULL_VARIANT},
         "book argument 3 (keys) expects string_array; got array"},
        {"book",
         {NULL_VARIANT, NULL_VARIANT, NULL_VARIANT, NULL_VARIANT, NULL_VARIANT, NULL_VARIANT,
          NULL_VARIANT},
         "book argument 3 (keys) expects string_array; got null"},
        {"save_credentials",
         {QString("a@b.c"), QVariant(7)},
         "save_credentials argument 1 (password) expects string; got integer"},
        {"save_prefs",
         {QVariantMap{{"silent", true}, {"colour", QString("red")}}},
         "save_prefs argument 0 (preferences) expects settings_patch; got object"},
        {"add_campground",
         {QVariant()},
         "add_campground argument 0 (campground) expects string; got missing"},
        // Conversion refusals carry the path inside the argument.
        {"add_campground",
         {QVariant(std::numeric_limits<double>::infinity())},
         "arguments[0].value is not a bridge JSON value (non-finite number)"},
        {"add_campground",
         {QVariant(qulonglong(9223372036854775808ull))},
         "arguments[0].value is not a bridge JSON value (integer outside native range)"},
        {"add_campground",
         {QVariant(QByteArray("\xff\xfe"))},
         "arguments[0].value is not a bridge JSON value (QByteArray)"},
        {"add_campground",
         {QVariant(QString(QChar(0xD800)))},
         "arguments[0].value is not a bridge JSON value (text is not valid Unicode)"},
        {"start_watching",
         {QVariantMap{{"date_ranges", QVariantList{QString("x"), QDateTime::currentDateTime()}},
                      {"auto_open", QDateTime::currentDateTime()}}},
         "arguments[0].value.auto_open is not a bridge JSON value (QDateTime)"},
    };
    // Conversion failures win over kind failures: infinity sent where a string belongs is refused
    // as non-finite, not as a number. The unsigned value 9223372036854775808 is one more than a
    // signed 64-bit integer can hold. In the last row both entries hold a date-time, but
    // QVariantMap keeps its keys sorted, so auto_open is met before date_ranges and is the path
    // reported.
    for (const Case& c : cases) {
        EXPECT_EQ(refusal(c.method, c.arguments), c.description) << c.method;
    }
    // A huge number is a double, not a refusal of the conversion.
    EXPECT_EQ(refusal("add_campground", {QVariant(1e300)}),
              "add_campground argument 0 (campground) expects string; got number");
}

TEST(BridgeMethodTable, DeepNestingIsRefusedNotRecursedInto) {
    QVariant nested = QString("leaf");
    // Each pass wraps the previous value in one more list, so the leaf ends up 5000 lists deep.
    for (int i = 0; i < 5000; ++i) {
        nested = QVariantList{nested};
    }
    // The key is a real setting, so the refusal has to come from the depth and not from an unknown
    // name.
    std::string text = refusal("save_prefs", {QVariantMap{{"date_ranges", nested}}});
    // Only the end of the text is looked for, because the path in front of it would depend on how
    // deep the conversion went before it stopped.
    EXPECT_NE(text.find("is not a bridge JSON value (nested too deeply)"), std::string::npos)
        << text;
}

TEST(BridgeValueKinds, ShapesOfEveryKind) {
    using K = BridgeValueKind;
    // The closing brace is left off on purpose. One row adds just "}", another adds an unknown key
    // first, and both build on the same full set of settings.
    const std::string fullSettings =
        R"({"enabled_campgrounds":[],"custom_campgrounds":{},"date_ranges":[],"auto_open":false,)"
        R"("crazy_mode":false,"crazy_rehearse":false,"accessible_ok":false,"window_max_height":0,)"
        R"("auto_sign_in":true,"silent":false,"equipment_type":"tent","equipment_length":10,)"
        R"("party_size":2,"heartbeat_url":"","verbose":false,"account_email":"","show_polling":true)";
    struct Case {
        K kind;
        std::string value;
        bool matches;
    };
    // Key rules differ by kind. Catalog entries and features need exactly their keys, so one
    // missing or one extra fails. Full settings need their known keys but tolerate an unknown one,
    // while a patch may hold a single key but no unknown one. Number rules differ too: integer
    // refuses 24.0, whereas a legacy site list takes 2.0 as whole and refuses 1.5.
    const std::vector<Case> cases = {
        {K::integer, "24", true},
        {K::integer, "24.0", false},
        {K::stringArray, "[]", true},
        {K::stringArray, R"(["a",1])", false},
        {K::stringMap, R"({"a":"1"})", true},
        {K::stringMap, R"({"a":1})", false},
        {K::campgroundCatalog, "[]", true},
        {K::campgroundCatalog,
         R"([{"id":"1","name":"n","display_name":"d","location":"l","area":"a"}])", true},
        {K::campgroundCatalog,
         R"([{"id":"1","name":"n","display_name":"d","location":"l","area":"a","x":"y"}])", false},
        {K::campgroundCatalog, R"([{"id":"1","name":"n","display_name":"d","location":"l"}])",
         false},
        {K::campgroundCatalog,
         R"([{"id":1,"name":"n","display_name":"d","location":"l","area":"a"}])", false},
        {K::features, R"({"activity":false,"crazy":true})", true},
        {K::features, R"({"activity":false})", false},
        {K::features, R"({"activity":false,"crazy":true,"more":true})", false},
        {K::legacyPresetDetail, R"({})", true},
        {K::legacyPresetDetail, R"({"P":[{"name":"a","sites":[1,2.0]}]})", true},
        {K::legacyPresetDetail, R"({"P":[{"name":"a","sites":[1.5]}]})", false},
        {K::legacyPresetDetail, R"({"P":[{"sites":[1]}]})", false},
        {K::legacyPresetDetail, R"({"P":[{"name":"a","extra":1}]})", false},
        {K::searchRanges, R"(["", "anything"])", true},
        {K::searchRanges, R"([{}])", false},
        {K::searchRanges, R"([{"start":"2026-07-01"}])", false},
        {K::searchRanges, R"([{"start":"a","end":"b","min":"+"}])", false},
        {K::searchRanges, R"([{"start":"a","end":"b","min":"+3"}])", true},
        {K::searchRanges, R"([{"start":"a","end":"b","min":2.0,"equipment_feet":30.0}])", true},
        {K::searchRanges, R"([{"start":"a","end":"b","min":2.5}])", false},
        {K::searchRanges, R"([{"start":"a","end":"b","equipment":"RV"}])", false},
        {K::searchRanges, R"([{"start":"a","end":"b","equipment":"rv"}])", true},
        {K::searchRanges, R"([{"start":"a","end":"b","booked":true}])", false},
        {K::searchRanges, R"([{"start":"a","end":"b","booked":{}}])", true},
        {K::searchRanges, R"([{"start":"a","end":"b","accessibility":"only"}])", true},
        {K::searchRanges, R"([{"start":"a","end":"b","accessibility":"sometimes"}])", false},
        {K::searchRanges, R"([{"start":"a","end":"b","campgrounds":["x",1]}])", false},
        {K::searchRanges, R"([{"start":"a","end":"b","colour":"red"}])", false},
        {K::settings, fullSettings + "}", true},
        {K::settings, fullSettings + R"(,"unknown":1})", true},
        {K::settings, R"({"enabled_campgrounds":[]})", false},
        {K::settingsPatch, R"({"silent":true})", true},
        {K::settingsPatch, R"({"silent":true,"unknown":1})", false},
        {K::settingsPatch, R"({"window_max_height":24.0})", false},
        {K::watchSettings,
         R"({"enabled_campgrounds":[],"date_ranges":[],"auto_open":false,"crazy_mode":false,)"
         R"("crazy_rehearse":false,"auto_sign_in":true,"accessible_ok":false})",
         true},
        {K::watchSettings, R"({"enabled_campgrounds":[]})", false},
    };
    // The search range rows show a mixed list: a plain string passes whatever it says, while an
    // object needs both start and end. Its min may be a whole number such as 2.0 or text such as
    // "+3", but not 2.5 or a bare "+". Equipment is case-sensitive, so "rv" passes and "RV" does
    // not, and unknown keys are refused.
    for (const Case& c : cases) {
        EXPECT_EQ(bridgeValueMatches(json(c.value), c.kind), c.matches)
            << rawValue(c.kind) << " " << c.value;
    }
    // Walks the kinds that the settings table uses and checks that each one's raw name reads back
    // to it. Kinds that no setting uses are not covered by this loop.
    for (const auto& [key, kind] : bridgeSettingsKeys()) {
        EXPECT_EQ(bridgeValueKindFromRaw(rawValue(kind)), kind);
    }
    EXPECT_FALSE(bridgeValueKindFromRaw("String"));
}

TEST(BridgeReplies, EachReplyIsCheckedAgainstTheFirstFittingVariant) {
    struct Case {
        BridgeMethod method;
        QVariantMap reply;
        std::string refusal;  // empty: accepted
    };
    // The value of ok picks the schemas to try. With none for that value the text says "no
    // schema", and an ok that is not a boolean counts as nil. After that the fields are compared:
    // extra ones, missing ones, then a field of the wrong kind. Missing fields are listed in
    // alphabetical order, so a new required field changes the long get_initial text at its sorted
    // place. A value with no JSON form is refused with a path that starts at "reply".
    const std::vector<Case> cases = {
        {BridgeMethod::checkNow, {{"ok", false}}, ""},
        {BridgeMethod::stopWatching,
         {{"ok", false}},
         "stop_watching returned an invalid reply: no schema for ok=Optional(false)"},
        {BridgeMethod::checkNow,
         {{"ok", QString("yes")}},
         "check_now returned an invalid reply: no schema for ok=nil"},
        {BridgeMethod::signIn, {{"ok", false}, {"error", QString("x")}}, ""},
        {BridgeMethod::signIn,
         {{"ok", false}, {"errors", QStringList{"x"}}},
         "sign_in returned an invalid reply: unexpected fields [\"errors\"]"},
        {BridgeMethod::startWatching,
         {{"ok", false}},
         "start_watching returned an invalid reply: missing fields [\"errors\"]"},
        {BridgeMethod::startWatching,
         {{"ok", false}, {"errors", QVariantList{1}}},
         "start_watching returned an invalid reply: field errors expects string_array; got array"},
        {BridgeMethod::savePreferences,
         {{"ok", true}, {"error", QString("x")}},
         "save_prefs returned an invalid reply: unexpected fields [\"error\"]"},
        {BridgeMethod::addCampground,
         {{"ok", true}, {"name", QString("n")}},
         "add_campground returned an invalid reply: missing fields [\"custom_campgrounds\", "
         "\"enabled_campgrounds\", \"id\"]"},
        {BridgeMethod::removeCampground,
         {{"ok", true},
          {"custom_campgrounds", QVariantMap{}},
          {"enabled_campgrounds", QStringList{}}},
         ""},
        // A change kept only in memory is answered as a failure with its text.
        {BridgeMethod::removeCampground, {{"ok", false}, {"error", QString("x")}}, ""},
        {BridgeMethod::book, {{"ok", false}, {"busy", true}}, ""},
        {BridgeMethod::getInitial,
         {{"ok", true}},
         "get_initial returned an invalid reply: missing fields [\"campground_catalog\", "
         "\"campground_catalog_updated\", \"custom_campgrounds\", \"features\", \"has_password\", "
         "\"legacy_campgrounds\", \"legacy_preset_detail\", \"legacy_presets\", \"max_custom\", "
         "\"running\", \"settings\", \"sounds\", \"version\"]"},
        {BridgeMethod::previewSound,
         {{"ok", true}, {"late", std::numeric_limits<double>::quiet_NaN()}},
         "reply.late is not a bridge JSON value (non-finite number)"},
    };
    for (const Case& c : cases) {
        auto checked = BridgeReply::check(c.method, c.reply);
        // An accepted reply is turned into an empty string, so accepted and refused rows share one
        // comparison.
        EXPECT_EQ(checked.ok() ? std::string() : checked.error().description(), c.refusal)
            << rawValue(c.method);
    }
}

// Random interface values for every argument of every method: each call is either accepted
// with arguments of the declared kinds or refused with one of the fixed refusals.
TEST(BridgeMethodTable, RandomValuesAreAcceptedOrRefusedNeverAnythingElse) {
    // The fixed seed gives the same run of numbers each time, so a failing call can be reproduced
    // by running the test again.
    std::mt19937 random(20261217);
    // A std::function, because the lambda calls itself for nested values and needs a named
    // variable to capture by reference.
    std::function<QVariant(int)> randomValue = [&](int depth) -> QVariant {
        // Cases 0 to 6 are plain values; 7 and 8 build containers. Lists and maps can be picked
        // down to depth 3, so their children at depth 4 are plain and the recursion ends.
        switch (random() % (depth > 3 ? 7 : 9)) {
            case 0:
                return NULL_VARIANT;
            case 1:
                return QVariant(random() % 2 == 0);
            case 2:
                // The cast comes before the subtraction, so small draws go negative instead of
                // wrapping. The range is -1000 to 4294966295.
                return QVariant(static_cast<qlonglong>(random()) - 1000);
            case 3:
                // Scales the draw by a power of two from -40 to 39, which gives fractions, whole
                // doubles and values too big for a 64-bit integer, all finite. A draw of 3 with
                // exponent -1 gives 1.5.
                return QVariant(std::ldexp(static_cast<double>(random()), int(random() % 80) - 40));
            case 4:
                // One letter repeated 0 to 39 times, so the empty string turns up as well.
                return QVariant(QString::fromUtf8(std::string(random() % 40, 'a' + random() % 26)));
            case 5:
                // Runs from "2026-07-00" to "2026-07-08", so text shaped like a date but naming no
                // real day is included.
                return QVariant(QString("2026-07-0") + QString::number(random() % 9));
            case 6:
                // Not valid UTF-8: the first byte needs a continuation byte after it and the
                // second is not one.
                return QVariant(QByteArray("\xc3\x28"));
            case 7: {
                QVariantList list;
                for (unsigned i = random() % 4; i > 0; --i) {
                    list.append(randomValue(depth + 1));
                }
                return list;
            }
            default: {
                // Mixes keys of search ranges and of settings with one unknown key, so that some
                // maps come close to a valid shape.
                static const char* keys[] = {"start",
                                             "end",
                                             "min",
                                             "silent",
                                             "date_ranges",
                                             "auto_open",
                                             "enabled_campgrounds",
                                             "x"};
                QVariantMap map;
                for (unsigned i = random() % 4; i > 0; --i) {
                    // A key drawn twice replaces its earlier value, so a map can end up with fewer
                    // entries than the count drawn.
                    map.insert(keys[random() % 8], randomValue(depth + 1));
                }
                return map;
            }
        }
    };
    for (int round = 0; round < 400; ++round) {
        for (BridgeMethod method : allBridgeMethods()) {
            QVariantList arguments;
            // The list is made as long as the signature asks, so the count never causes a refusal
            // and the values themselves get tested.
            for (size_t i = 0; i < signature(method).arguments.size(); ++i) {
                arguments.append(randomValue(0));
            }
            auto parsed = BridgeRequest::parse(std::string(rawValue(method)), arguments);
            if (parsed.ok()) {
                EXPECT_EQ(parsed.value().method, method);
            } else {
                auto kind = parsed.error().kind;
                // With a known name and the right count, just these two kinds of error can be
                // left. An unknown-method or wrong-count error here would mean that parse()
                // misread the call.
                EXPECT_TRUE(kind == BridgePayloadError::Kind::invalidArgument ||
                            kind == BridgePayloadError::Kind::invalidJSON)
                    << parsed.error().description();
            }
        }
    }
}

}  // namespace
}  // namespace tarnbell
