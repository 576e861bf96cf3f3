/*
 * Checks the text helpers against tables of inputs and expected results. Trimming knows Unicode
 * white space, while the ASCII helpers leave other bytes as they are.
 */
#include "core/base/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace tarnbell {
namespace {

TEST(Text, TrimsWhiteSpaceAndLineEndsButKeepsIllFormedBytes) {
    struct Case {
        std::string text;
        std::string trimmed;
    } cases[] = {
        {"", ""},
        {" \t\n\r\v\f", ""},
        {"  Upper Pines \n", "Upper Pines"},
        {"\u00A0\u2003a b\u3000\u2028", "a b"},
        {"\u0085x\u2029", "x"},
        // Zero-width space is a format character, not white space.
        {"\u200Bx\u200B", "\u200Bx\u200B"},
        // An overlong space and a cut-off sequence are not white space and stay.
        {"\xC0\xA0x\xE2\x80", "\xC0\xA0x\xE2\x80"},
        {" \xFF ", "\xFF"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(std::string(trimWhitespaceAndNewlines(c.text)), c.trimmed) << c.text;
    }
    // Line ends stop this narrower trim: the trailing space and tab go, but the newline and the
    // space before it stay.
    EXPECT_EQ(trimSpacesAndTabs(" \t a \n\t "), "a \n");
}

TEST(Text, AsciiHelpersLeaveOtherBytesAlone) {
    EXPECT_EQ(asciiLower("HTTPS://Example.TEST/Ä"), "https://example.test/Ä");
    EXPECT_EQ(asciiUpper("gzip, br ä"), "GZIP, BR ä");
    EXPECT_TRUE(equalsIgnoringASCIICase("Retry-After", "retry-after"));
    EXPECT_FALSE(equalsIgnoringASCIICase("Retry-After", "retry-after "));
    // In UTF-8 the two differ only by 0x20 in their second byte (0x84 and 0xA4), so folding case
    // on every byte would wrongly match them.
    EXPECT_FALSE(equalsIgnoringASCIICase("Ä", "ä"));

    struct Case {
        std::string_view text;
        bool digits;
    } cases[] = {{"232447", true}, {"0", true},   {"", false},  {"12a", false},
                 {"-1", false},    {" 1", false}, {"١٢", false}};
    // Empty text is not digits, although it holds no character that fails.
    for (const Case& c : cases) {
        EXPECT_EQ(isAsciiDigits(c.text), c.digits) << c.text;
    }
    EXPECT_TRUE(isAsciiHexDigit('f') && isAsciiHexDigit('F') && isAsciiHexDigit('0'));
    EXPECT_FALSE(isAsciiHexDigit('g'));
}

// The whole text must be one number, so stray spaces fail while fractions, a single sign and hex
// pass: 0x1.8p3 is 1.5 times 8, or 12. Overflow gives an infinity and underflow 0, not an empty
// result.
TEST(Text, StrictDoubleReadsWholeNumbersOnly) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::string_view text;
        std::optional<double> value;
    } cases[] = {
        {"2", 2},
        {"-2.5", -2.5},
        {"+1e3", 1000},
        {"0x1.8p3", 12},
        {"-0x10", -16},
        {"1e999", inf},
        {"-1e999", -inf},
        {"1e-999", 0},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"--1", std::nullopt},
        {"+-1", std::nullopt},
        {"1 ", std::nullopt},
        {" 1", std::nullopt},
        {"1,5", std::nullopt},
        {"0x+1", std::nullopt},
        {"abc", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(strictDouble(c.text), c.value) << c.text;
    }
    // NaN is unequal even to itself, so it can't be a row in the table.
    const std::optional<double> nan = strictDouble("nan");
    ASSERT_TRUE(nan.has_value());
    EXPECT_TRUE(std::isnan(*nan));
}

}  // namespace
}  // namespace tarnbell
