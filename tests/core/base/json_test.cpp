#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/base/json_reader.h"
#include "core/base/json_value.h"
#include "core/base/pretty_json.h"

namespace tarnbell {
namespace {

using Object = JSONValue::Object;
using Array = JSONValue::Array;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string monthDocument() {
    return readFile(std::string(TARNBELL_FIXTURES_DIR) + "/month_232447_2023-09.json");
}

// ---- OrderedDict ----

TEST(OrderedDict, KeysKeepTheirFirstPlace) {
    OrderedDict<int> d;
    d.set("a", 1);
    d.set("b", 2);
    d.set("c", 3);
    d.set("a", 10);
    EXPECT_EQ(d.keys(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(d.get("a"), 10);

    d.removeValue("a");
    EXPECT_FALSE(d.contains("a"));
    d.set("a", 5);
    EXPECT_EQ(d.keys(), (std::vector<std::string>{"b", "c", "a"}));
    EXPECT_EQ(d.values(), (std::vector<int>{2, 3, 5}));

    d.set("zzz", std::optional<int>());  // absent for a missing key changes nothing
    EXPECT_EQ(d.count(), 3u);
    d.set("b", std::optional<int>());
    EXPECT_EQ(d.keys(), (std::vector<std::string>{"c", "a"}));
    EXPECT_EQ(d.dictionary().size(), 2u);
}

TEST(OrderedDict, BuildsFromPairsAndCompares) {
    OrderedDict<int> d(std::vector<std::pair<std::string, int>>{{"x", 1}, {"y", 2}, {"x", 3}});
    EXPECT_EQ(d.keys(), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(d.get("x"), 3);

    OrderedDict<int> same{{"x", 3}, {"y", 2}};
    OrderedDict<int> reordered{{"y", 2}, {"x", 3}};
    EXPECT_EQ(d, same);
    EXPECT_FALSE(d == reordered);

    d.modify("y", [](std::optional<int>& v) { *v += 40; });
    d.modify("new", [](std::optional<int>& v) { v = 7; });
    d.modify("x", [](std::optional<int>& v) { v.reset(); });
    EXPECT_EQ(d.pairs(), (std::vector<std::pair<std::string, int>>{{"y", 42}, {"new", 7}}));

    auto text = d.mapValues([](int v) { return std::to_string(v); });
    EXPECT_EQ(text.get("y"), "42");
    EXPECT_EQ(text.keys(), d.keys());

    std::vector<std::string> walked;
    for (const auto& [k, v] : d)
        walked.push_back(std::string(k) + "=" + std::to_string(v));
    EXPECT_EQ(walked, (std::vector<std::string>{"y=42", "new=7"}));
}

// Large dictionaries are looked up through an index that is built on demand and kept up to
// date as members come and go; every answer must match a plain model of the same edits.
TEST(OrderedDict, LargeDictionariesAnswerLikeAPlainListOfMembers) {
    OrderedDict<int> d;
    std::vector<std::pair<std::string, int>> model;
    const auto set = [&](const std::string& key, int value) {
        d.set(key, value);
        auto it = std::find_if(model.begin(), model.end(), [&](auto& m) { return m.first == key; });
        if (it == model.end())
            model.emplace_back(key, value);
        else
            it->second = value;
    };
    const auto remove = [&](const std::string& key) {
        d.removeValue(key);
        std::erase_if(model, [&](auto& m) { return m.first == key; });
    };
    const auto agrees = [&](const char* when) {
        EXPECT_EQ(d.pairs(), model) << when;
        for (const auto& [key, value] : model)
            EXPECT_EQ(d.get(key), value) << when << " " << key;
        EXPECT_FALSE(d.contains("absent")) << when;
    };
    std::mt19937 random(7);
    for (int i = 0; i < 300; ++i)
        set("key" + std::to_string(random() % 120), i);
    agrees("after inserts");
    for (int i = 0; i < 60; ++i)
        remove("key" + std::to_string(random() % 120));
    agrees("after removals");
    for (int i = 0; i < 200; ++i)
        set("key" + std::to_string(random() % 150), -i);
    agrees("after more inserts");

    OrderedDict<int> copy = d;
    copy.set(model.front().first, 12345);
    copy.removeValue(model.back().first);
    agrees("after a copy changed");
    EXPECT_FALSE(copy == d);
    copy = d;
    EXPECT_EQ(copy, d);
}

// Lookups on one shared dictionary from several threads race to build its index.
TEST(OrderedDict, ConcurrentLookupsOnASharedDictionary) {
    OrderedDict<int> built;
    for (int i = 0; i < 500; ++i)
        built.set("k" + std::to_string(i), i);
    for (int round = 0; round < 20; ++round) {
        const OrderedDict<int> shared = built;  // a copy starts without an index
        std::atomic<int> wrong{0};
        std::vector<std::thread> readers;
        for (int t = 0; t < 4; ++t) {
            readers.emplace_back([&] {
                for (int i = 0; i < 500; ++i) {
                    const int* v = shared.find("k" + std::to_string(i));
                    if (v == nullptr || *v != i)
                        ++wrong;
                }
            });
        }
        for (auto& reader : readers)
            reader.join();
        EXPECT_EQ(wrong.load(), 0);
    }
}

// ---- JSONValue ----

TEST(JSONValue, EqualityIsByKindAndPayload) {
    EXPECT_FALSE(JSONValue(1) == JSONValue(1.0));
    EXPECT_EQ(JSONValue(1.5), JSONValue(1.5));
    EXPECT_FALSE(JSONValue(Object{{"a", 1}, {"b", 2}}) == JSONValue(Object{{"b", 2}, {"a", 1}}));
    EXPECT_EQ(JSONValue(), JSONValue(nullptr));
    EXPECT_EQ(JSONValue(true).kind(), JSONValue::Kind::Bool);
    EXPECT_EQ(JSONValue("x").kind(), JSONValue::Kind::String);
}

TEST(JSONValue, StrictAccessors) {
    EXPECT_EQ(JSONValue(3).doubleValue(), 3.0);
    EXPECT_EQ(JSONValue(3.5).intValue(), std::nullopt);
    EXPECT_EQ(JSONValue("3").intValue(), std::nullopt);
    EXPECT_EQ(JSONValue(true).intValue(), std::nullopt);
    EXPECT_EQ(JSONValue(1).boolValue(), std::nullopt);
    EXPECT_EQ(JSONValue(1).stringValue(), nullptr);
    JSONValue obj(Object{{"k", "v"}});
    ASSERT_TRUE(obj.objectValue().has_value());
    EXPECT_EQ(obj.objectValue()->at("k"), JSONValue("v"));
    ASSERT_NE(obj.find("k"), nullptr);
    EXPECT_EQ(obj.find("missing"), nullptr);
    EXPECT_EQ(JSONValue(Array{}).find("k"), nullptr);
}

TEST(JSONValue, AsIntOfText) {
    struct Case {
        const char* text;
        std::optional<int64_t> value;
    } cases[] = {
        {" 42\t", 42},
        {"+7", 7},
        {"-0", 0},
        {"4 2", std::nullopt},
        {"-", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"0x1A", std::nullopt},
        {"9223372036854775808", std::nullopt},
        {"9223372036854775807", std::numeric_limits<int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
        {"-9223372036854775809", std::nullopt},
        {"12\n", std::nullopt},
        {"\xC2\xA0"
         "5\xE3\x80\x80",
         5},  // no-break space and ideographic space
        {"1.0", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JSONValue(c.text).asInt(), c.value) << c.text;
    }
}

TEST(JSONValue, CoercingAccessors) {
    EXPECT_EQ(JSONValue(2.9).asInt(), 2);
    EXPECT_EQ(JSONValue(-2.9).asInt(), -2);
    EXPECT_EQ(JSONValue(1e19).asInt(), std::nullopt);
    EXPECT_EQ(JSONValue(std::numeric_limits<double>::infinity()).asInt(), std::nullopt);
    EXPECT_EQ(JSONValue(std::nan("")).asInt(), std::nullopt);
    EXPECT_EQ(JSONValue(true).asInt(), 1);
    EXPECT_EQ(JSONValue().asInt(), std::nullopt);

    EXPECT_EQ(JSONValue("false").asBool(), true);
    EXPECT_EQ(JSONValue("").asBool(), false);
    EXPECT_EQ(JSONValue(-0.0).asBool(), false);
    EXPECT_EQ(JSONValue(std::nan("")).asBool(), true);
    EXPECT_EQ(JSONValue(Array{}).asBool(), false);
    EXPECT_EQ(JSONValue(Object{}).asBool(), false);
    EXPECT_EQ(JSONValue().asBool(), false);
    EXPECT_EQ(JSONValue(0).asBool(), false);

    EXPECT_EQ(JSONValue(3.0).asString(), "3.0");
    EXPECT_EQ(JSONValue(-5).asString(), "-5");
    EXPECT_EQ(JSONValue(false).asString(), "false");
    EXPECT_EQ(JSONValue().asString(), std::nullopt);

    JSONValue mixed(Array{"a", 1, true, nullptr, Array{}, 2.5});
    EXPECT_EQ(mixed.asStringArray(), (std::vector<std::string>{"a", "1", "true", "2.5"}));
    EXPECT_EQ(JSONValue("a").asStringArray(), std::nullopt);
}

// ---- PrettyJSON ----

TEST(PrettyJSON, NumberText) {
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {3, "3.0"},
        {-2, "-2.0"},
        {-0.0, "-0.0"},
        {0, "0.0"},
        {999999999999999, "999999999999999.0"},
        {0.1, "0.1"},
        {0.25, "0.25"},
        {-1.5, "-1.5"},
        {1e15, "1e+15"},
        {std::numeric_limits<double>::infinity(), "null"},
        {std::nan(""), "null"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PrettyJSON::number(c.value), c.text);
    // Every printed number reads back as the same double.
    for (double v : {1e15, 1e300, 5e-324, 1.0 / 3, 123456.789, 1e-5, 2.5e16, -7e-10, 0.0001}) {
        auto back = JSONReader::parse(PrettyJSON::number(v));
        ASSERT_TRUE(back.has_value()) << PrettyJSON::number(v);
        EXPECT_EQ(back->kind(), JSONValue::Kind::Double) << PrettyJSON::number(v);
        EXPECT_EQ(back->doubleValue(), v) << PrettyJSON::number(v);
    }
}

TEST(PrettyJSON, QuoteEscapesEverythingOutsidePrintableASCII) {
    EXPECT_EQ(PrettyJSON::quote("a\"b\\c/d"), "\"a\\\"b\\\\c/d\"");
    EXPECT_EQ(PrettyJSON::quote("\b\f\n\r\t"), "\"\\b\\f\\n\\r\\t\"");
    EXPECT_EQ(PrettyJSON::quote(std::string("\x01\x7f", 2)), "\"\\u0001\\u007f\"");
    EXPECT_EQ(PrettyJSON::quote(std::string("\0", 1)), "\"\\u0000\"");
    EXPECT_EQ(PrettyJSON::quote("\xC3\xA9"), "\"\\u00e9\"");
    EXPECT_EQ(PrettyJSON::quote("\xF0\x9F\x98\x80"), "\"\\ud83d\\ude00\"");
    // Bytes that are not UTF-8 are written as the replacement character.
    EXPECT_EQ(PrettyJSON::quote("a\xFF"
                                "b"),
              "\"a\\ufffdb\"");
}

TEST(PrettyJSON, RendersIndentedText) {
    JSONValue settings(
        Object{{"enabled_campgrounds", Array{"Upper Pines"}}, {"custom_campgrounds", Object{}}});
    EXPECT_EQ(PrettyJSON::render(settings),
              "{\n"
              "  \"enabled_campgrounds\": [\n"
              "    \"Upper Pines\"\n"
              "  ],\n"
              "  \"custom_campgrounds\": {}\n"
              "}");
    EXPECT_EQ(PrettyJSON::render(JSONValue(Array{1, Array{}, Object{{"k", nullptr}}}), 1),
              "[\n"
              "    1,\n"
              "    [],\n"
              "    {\n"
              "      \"k\": null\n"
              "    }\n"
              "  ]");
    EXPECT_EQ(PrettyJSON::render(JSONValue(Array{})), "[]");
    EXPECT_EQ(PrettyJSON::render(JSONValue(-12)), "-12");
    EXPECT_EQ(PrettyJSON::object({}), "{}");
    EXPECT_EQ(PrettyJSON::object({{"a", 1}, {"a", 2}}), "{\n  \"a\": 1,\n  \"a\": 2\n}");
    EXPECT_EQ(PrettyJSON::object({{"x", true}, {"y", Array{false}}}),
              PrettyJSON::render(JSONValue(Object{{"x", true}, {"y", Array{false}}})));
}

// ---- JSONReader ----

TEST(JSONReader, ReadsEachKind) {
    auto v = JSONReader::parse("  [1, 2.5, \"s\", true, null]\n");
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(*v, JSONValue(Array{1, 2.5, "s", true, nullptr}));
    EXPECT_EQ(JSONReader::parse("false"), JSONValue(false));
    EXPECT_EQ(JSONReader::parse("\"\""), JSONValue(""));
    EXPECT_EQ(JSONReader::parse("{ }"), JSONValue(Object{}));
    EXPECT_EQ(JSONReader::parse("[ ]"), JSONValue(Array{}));
}

TEST(JSONReader, RejectsMalformedDocuments) {
    for (const char* text : {"[1,]",    "[1 2]",     "{\"a\" 1}",   "{\"a\":1,}", "{} x",
                             "",        "   ",       "true x",      "[true x]",   "\xEF\xBB\xBF{}",
                             "{a:1}",   "{\"a\":}",  "[",           "{",          "\"abc",
                             "\"\\x\"", "\"\\u12\"", "\"\\u12G4\"", "nul",        "tru",
                             "1-2",     "e5",        "-",           "+",          "[,1]",
                             "{,}",     "'a'",       "[1]]",        "\"\\",       "{\"a\":1",
                             "{\"a\"",  "[1,",       "01x",         "--1",        "+-1",
                             "1e",      ".",         "NaN"}) {
        EXPECT_FALSE(JSONReader::parse(text).has_value()) << text;
    }
}

TEST(JSONReader, Numbers) {
    struct Case {
        const char* text;
        JSONValue value;
    } cases[] = {
        {"007", JSONValue(7)},
        {"+5", JSONValue(5)},
        {"-9223372036854775808", JSONValue(std::numeric_limits<int64_t>::min())},
        {"12345678901234567890", JSONValue(12345678901234567890.0)},
        {"2.0", JSONValue(2.0)},
        {"2", JSONValue(2)},
        {"5.", JSONValue(5.0)},
        {".5", JSONValue(0.5)},
        {"-.5e1", JSONValue(-5.0)},
        {"1E2", JSONValue(100.0)},
        {"1e+2", JSONValue(100.0)},
        {"+1.5", JSONValue(1.5)},
        {"1e400", JSONValue(std::numeric_limits<double>::infinity())},
        {"-1e400", JSONValue(-std::numeric_limits<double>::infinity())},
        {"1e-400", JSONValue(0.0)},
        {"0.000001e-400", JSONValue(0.0)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JSONReader::parse(c.text), c.value) << c.text;
    }
}

TEST(JSONReader, RepeatedKeysKeepTheFirstPlaceAndTheLastValue) {
    auto v = JSONReader::parse("{\"b\":1,\"a\":2,\"b\":3}");
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->objectPairs()->keys(), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(*v->find("b"), JSONValue(3));
    EXPECT_EQ(PrettyJSON::render(*v), "{\n  \"b\": 3,\n  \"a\": 2\n}");
}

// Objects large enough to be indexed, with keys in and out of order, repeated or not.
TEST(JSONReader, RepeatedKeysInLargeObjects) {
    const auto object = [](const std::vector<std::pair<std::string, int>>& members) {
        std::string text = "{";
        for (const auto& [key, value] : members)
            text += "\"" + key + "\":" + std::to_string(value) + ",";
        text.back() = '}';
        return text;
    };
    std::vector<std::pair<std::string, int>> ascending, descending;
    for (int i = 0; i < 40; ++i) {
        ascending.emplace_back("k" + std::to_string(100 + i), i);
        descending.emplace_back("k" + std::to_string(199 - i), i);
    }
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, int>> members;
        std::vector<std::pair<std::string, int>> expected;
    };
    auto repeatedAscending = ascending;
    repeatedAscending.emplace_back("k105", 99);  // out of order only at the repeat
    auto expectedAscending = ascending;
    expectedAscending[5].second = 99;
    auto repeatedDescending = descending;
    repeatedDescending.insert(repeatedDescending.begin() + 20, {"k199", 77});
    repeatedDescending.emplace_back("k199", 88);
    auto expectedDescending = descending;
    expectedDescending[0].second = 88;
    const Case cases[] = {
        {"ascending", ascending, ascending},
        {"descending", descending, descending},
        {"ascending with a repeat", repeatedAscending, expectedAscending},
        {"descending with repeats", repeatedDescending, expectedDescending},
    };
    for (const Case& c : cases) {
        auto v = JSONReader::parse(object(c.members));
        ASSERT_TRUE(v.has_value()) << c.what;
        EXPECT_EQ(v->objectPairs()->pairs().size(), c.expected.size()) << c.what;
        std::vector<std::pair<std::string, int>> read;
        for (const auto& [key, value] : *v->objectPairs())
            read.emplace_back(key, static_cast<int>(*value.intValue()));
        EXPECT_EQ(read, c.expected) << c.what;
        for (const auto& [key, value] : c.expected)
            EXPECT_EQ(v->objectPairs()->get(key), JSONValue(value)) << c.what << " " << key;
    }
}

TEST(JSONReader, StringEscapes) {
    struct Case {
        const char* json;
        std::string text;
    } cases[] = {
        {"\"\\ud83d\\ude00\"", "\xF0\x9F\x98\x80"},
        {"\"\\uD83D\\uDE00\"", "\xF0\x9F\x98\x80"},
        {"\"\\ud83dx\"", "\xEF\xBF\xBDx"},
        {"\"\\ud83d\\u0041\"",
         "\xEF\xBF\xBD"
         "A"},
        {"\"\\ude00\"", "\xEF\xBF\xBD"},
        {"\"\\u00e9\"", "\xC3\xA9"},
        {"\"\\u0000\"", std::string("\0", 1)},
        {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "\"\\/\b\f\n\r\t"},
        {"\"a\tb\nc\"", "a\tb\nc"},
        {"\"caf\xC3\xA9\"", "caf\xC3\xA9"},
        // Invalid UTF-8 becomes U+FFFD, one for each maximal invalid part.
        {"\"a\xFF"
         "b\"",
         "a\xEF\xBF\xBD"
         "b"},
        {"\"\xE2\x82\"", "\xEF\xBF\xBD"},
        {"\"\xED\xA0\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\"\xC0\xAF\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        auto v = JSONReader::parse(c.json);
        ASSERT_TRUE(v.has_value()) << c.json;
        ASSERT_NE(v->stringValue(), nullptr) << c.json;
        EXPECT_EQ(*v->stringValue(), c.text) << c.json;
    }
    EXPECT_FALSE(JSONReader::parse("\"\\ud83d\\uZZZZ\"").has_value());
    EXPECT_EQ(PrettyJSON::render(*JSONReader::parse("\"\\uD83D\\uDE00\\u00E9\"")),
              "\"\\ud83d\\ude00\\u00e9\"");
    EXPECT_EQ(PrettyJSON::render(*JSONReader::parse("\"a\tb\nc\"")), "\"a\\tb\\nc\"");
}

TEST(JSONReader, NestingStopsAtSixtyFourLevels) {
    auto nested = [](int depth, const std::string& inner) {
        return std::string(depth, '[') + inner + std::string(depth, ']');
    };
    auto ok = JSONReader::parse(nested(64, ""));
    ASSERT_TRUE(ok.has_value());
    const JSONValue* at = &*ok;
    for (int i = 1; i < 64; ++i)
        at = &(*at->arrayValue())[0];
    EXPECT_EQ(*at, JSONValue(Array{}));

    EXPECT_FALSE(JSONReader::parse(nested(65, "")).has_value());
    EXPECT_FALSE(JSONReader::parse(nested(64, "1")).has_value());
    EXPECT_FALSE(JSONReader::parse(std::string(63, '[') + "{\"a\":{}}" + std::string(63, ']')));
    EXPECT_TRUE(JSONReader::parse(std::string(62, '[') + "{\"a\":{}}" + std::string(62, ']')));
}

TEST(JSONReader, HostileInputIsRejectedWithoutHarm) {
    // Far past the limit, closed and unclosed, arrays and objects.
    for (const std::string& text :
         {std::string(10000, '['), std::string(10000, '[') + std::string(10000, ']'),
          [] {
              std::string s;
              for (int i = 0; i < 10000; ++i)
                  s += "{\"a\":";
              return s + "1" + std::string(10000, '}');
          }(),
          std::string(10000, '{')}) {
        EXPECT_FALSE(JSONReader::parse(text).has_value());
    }
}

TEST(JSONReader, MonthDocumentRoundTrips) {
    const std::string text = monthDocument();
    ASSERT_GT(text.size(), 400000u);
    auto value = JSONReader::parse(text);
    ASSERT_TRUE(value.has_value());
    const JSONValue* campsites = value->find("campsites");
    ASSERT_NE(campsites, nullptr);
    ASSERT_NE(campsites->objectPairs(), nullptr);
    EXPECT_GT(campsites->objectPairs()->count(), 10u);
    // Keys stay in the document's order.
    const std::string first = campsites->objectPairs()->keys().front();
    EXPECT_EQ(first, "100");
    EXPECT_EQ(*campsites->find(first)->find("availabilities")->objectPairs()->keys().begin(),
              "2023-09-01T00:00:00Z");

    const std::string printed = PrettyJSON::render(*value);
    auto again = JSONReader::parse(printed);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *value);
    EXPECT_EQ(PrettyJSON::render(*again), printed);
}

TEST(JSONReader, TruncatedDocumentsAreRejected) {
    std::string text = monthDocument();
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    // Every proper prefix of a document whose top level is an object is incomplete: all the
    // shortest ones, a spread through the middle, and every cut within the last bytes.
    std::vector<size_t> cuts;
    for (size_t cut = 0; cut < 2000; cut += cut < 300 ? 1 : 7)
        cuts.push_back(cut);
    for (size_t cut = 2000; cut < text.size(); cut += 61417)
        cuts.push_back(cut);
    for (size_t cut = text.size() - 6; cut < text.size(); ++cut)
        cuts.push_back(cut);
    for (size_t cut : cuts) {
        EXPECT_FALSE(JSONReader::parse(std::string_view(text).substr(0, cut)).has_value())
            << "prefix of " << cut << " bytes";
    }
}

TEST(JSONReader, MutatedDocumentsNeverCrash) {
    const std::string original = monthDocument();
    const std::string small = original.substr(0, 3000);
    std::mt19937 random(232447);
    const char interesting[] = {'"', '\\', '[',    ']', '{', '}', ',',
                                ':', '\0', '\xFF', 'u', 'e', '-'};
    int rejected = 0;
    for (int round = 0; round < 400; ++round) {
        std::string text = round % 100 == 0 ? original : small;
        const int edits = 1 + static_cast<int>(random() % 4);
        for (int e = 0; e < edits; ++e) {
            const size_t at = random() % text.size();
            if (random() % 2) {
                text[at] = interesting[random() % sizeof interesting];
            } else {
                text[at] = static_cast<char>(random() % 256);
            }
        }
        auto value = JSONReader::parse(text);
        if (!value) {
            ++rejected;
            continue;
        }
        // Whatever still reads must print and read back the same.
        auto again = JSONReader::parse(PrettyJSON::render(*value));
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(*again, *value);
    }
    EXPECT_GT(rejected, 0);
}

TEST(JSONReader, ByteAndTextFormsAgree) {
    const std::string text = "{\"k\": [1, \"\xC3\xA9\"]}";
    std::vector<uint8_t> bytes(text.begin(), text.end());
    EXPECT_EQ(JSONReader::parse(bytes), JSONReader::parse(text));
    EXPECT_TRUE(JSONReader::parse(bytes).has_value());
}

}  // namespace
}  // namespace tarnbell
