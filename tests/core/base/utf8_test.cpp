#include "core/base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnbell {
namespace {

// The edges of the well-formed byte table, and how much of an ill-formed sequence one
// replacement character stands for.
TEST(Utf8, DecodesByTheWellFormedTable) {
    struct Case {
        std::string bytes;
        char32_t value;
        std::size_t length;
        bool valid;
    };
    const Case cases[] = {
        {"A", U'A', 1, true},
        {"\x7F", 0x7F, 1, true},
        {"\xC2\x80", 0x80, 2, true},
        {"\xDF\xBF", 0x7FF, 2, true},
        {"\xE0\xA0\x80", 0x800, 3, true},
        {"\xED\x9F\xBF", 0xD7FF, 3, true},
        {"\xEE\x80\x80", 0xE000, 3, true},
        {"\xEF\xBF\xBD", 0xFFFD, 3, true},
        {"\xF0\x90\x80\x80", 0x10000, 4, true},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
        // Ill-formed leads stand alone.
        {"\x80", 0xFFFD, 1, false},
        {"\xC1\xBF", 0xFFFD, 1, false},  // overlong two-byte lead
        {"\xF5\x80\x80\x80", 0xFFFD, 1, false},
        {"\xFF", 0xFFFD, 1, false},
        // A bad second byte ends the subpart at the lead.
        {"\xE0\x9F\xBF", 0xFFFD, 1, false},      // overlong
        {"\xED\xA0\x80", 0xFFFD, 1, false},      // surrogate
        {"\xF0\x8F\xBF\xBF", 0xFFFD, 1, false},  // overlong
        {"\xF4\x90\x80\x80", 0xFFFD, 1, false},  // above U+10FFFF
        {"\xC2"
         "A",
         0xFFFD, 1, false},
        // A sequence cut short or broken later is one subpart up to where it stops.
        {"\xE2\x82", 0xFFFD, 2, false},
        {"\xF0\x9F\x98", 0xFFFD, 3, false},
        {"\xF0\x9F\x98"
         "A",
         0xFFFD, 3, false},
    };
    for (const Case& c : cases) {
        const Utf8Scalar scalar = decodeUtf8(c.bytes, 0);
        EXPECT_EQ(scalar.value, c.value) << testing::PrintToString(c.bytes);
        EXPECT_EQ(scalar.length, c.length) << testing::PrintToString(c.bytes);
        EXPECT_EQ(scalar.valid, c.valid) << testing::PrintToString(c.bytes);
        EXPECT_EQ(isValidUtf8(c.bytes), c.valid && c.length == c.bytes.size())
            << testing::PrintToString(c.bytes);
    }
}

TEST(Utf8, RepairsAndEncodes) {
    EXPECT_EQ(utf8Lossy("a\xF0\x9F\x98"
                        "b\xC3\xA9"),
              "a\xEF\xBF\xBD"
              "b\xC3\xA9");
    EXPECT_EQ(utf8Lossy(""), "");
    for (const char32_t scalar : {U'\0', char32_t{0x7FF}, char32_t{0xFFFF}, char32_t{0x10FFFF}}) {
        std::string encoded;
        appendUtf8(encoded, scalar);
        const Utf8Scalar decoded = decodeUtf8(encoded, 0);
        EXPECT_TRUE(decoded.valid);
        EXPECT_EQ(decoded.value, scalar);
        EXPECT_EQ(decoded.length, encoded.size());
    }
    std::string escaped;
    appendUtf16Escapes(escaped, 0x10FFFF);
    appendUtf16Escapes(escaped, 0xE9);
    EXPECT_EQ(escaped, "\\udbff\\udfff\\u00e9");
}

}  // namespace
}  // namespace tarnbell
