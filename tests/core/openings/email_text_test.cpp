/*
 * Tests the helpers that flatten names to one line, escape text for HTML, normalise numeric IDs
 * and limit a length in characters. The functions are independent of each other and keep no state
 * between calls here. Characters outside ASCII are written as UTF-8 bytes, so each case shows
 * exactly what goes in and comes out.
 */
#include "core/openings/email_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tarnbell {
namespace {

// A run of blanks, controls or invisible characters becomes one blank, and blanks at either end
// disappear, so input made of nothing else gives empty text. An ill-formed byte is replaced by
// U+FFFD, not dropped.
TEST(SingleLine, FlattensControlsLineBreaksAndWhiteSpace) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"Upper Pines", "Upper Pines"},
        {"  Upper \t\t Pines \r\n", "Upper Pines"},
        {"Upper\nPines", "Upper Pines"},
        {"Upper\rPines\x0b\x0c", "Upper Pines"},
        {"Upper\x01Pines\x7f", "Upper Pines"},              // Cc
        {"Upper\xc2\x85Pines", "Upper Pines"},              // U+0085
        {"Upper\xe2\x80\xa8Pines", "Upper Pines"},          // U+2028
        {"Upper\xe2\x80\xa9Pines", "Upper Pines"},          // U+2029
        {"Upper\xe2\x80\x8bPines", "Upper Pines"},          // U+200B zero width space (Cf)
        {"\xe2\x80\xaeUpper Pines", "Upper Pines"},         // U+202E right-to-left override (Cf)
        {"Upper\xef\xbb\xbfPines", "Upper Pines"},          // U+FEFF (Cf)
        {"Upper\xc2\xa0\xe3\x80\x80Pines", "Upper Pines"},  // no-break and ideographic space
        {"Caf\xc3\xa9 \xc2\xb7 site 7", "Caf\xc3\xa9 \xc2\xb7 site 7"},
        {"Bad\xff byte", "Bad\xef\xbf\xbd byte"},  // ill-formed input is repaired
        {"", ""},
        {" \n\t ", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(singleLine(c.in), c.out) << c.in;
    }
}

TEST(SingleLine, KeepsTheFirst180Characters) {
    // One input is over the limit and the next exactly on it: 200 characters are cut to 180, while
    // 180 stay whole.
    EXPECT_EQ(singleLine(std::string(200, 'x')), std::string(180, 'x'));
    EXPECT_EQ(singleLine(std::string(180, 'x')), std::string(180, 'x'));
    // The cut counts characters, not bytes, and never splits one.
    std::string accented;
    for (int i = 0; i < 200; ++i) {
        accented += "e\xcc\x81";  // e and a combining acute accent: one character
    }
    const std::string kept = singleLine(accented);
    // Each character is one byte for the letter and two for the accent, so 180 of them take 540
    // bytes. A cut by bytes would keep 60.
    EXPECT_EQ(kept.size(), 180u * 3);
    EXPECT_EQ(kept.substr(kept.size() - 3), "e\xcc\x81");
    // The cut comes after the clean-up: collapsed blanks do not use up the budget.
    EXPECT_EQ(singleLine(std::string(100, ' ') + std::string(180, 'y')), std::string(180, 'y'));
}

TEST(HtmlEscaped, EscapesTheFiveMarkupCharactersOnly) {
    EXPECT_EQ(htmlEscaped("a&b <c> \"d\" 'e' \xc2\xb7 /=;"),
              "a&amp;b &lt;c&gt; &quot;d&quot; &#39;e&#39; \xc2\xb7 /=;");
    // Text that is already escaped is escaped again, so a caller must apply this once to each
    // piece of raw text.
    EXPECT_EQ(htmlEscaped("&amp;"), "&amp;amp;");
    EXPECT_EQ(htmlEscaped(""), "");
}

// Leading zeros are removed, and the value may go up to 18446744073709551615, the largest in 64
// bits; one more is refused. The number of digits alone cannot decide: the same maximum with three
// zeros in front has 23 digits and is accepted. Signs, blanks and digits outside ASCII are
// refused, not skipped.
TEST(CanonicalNumericID, AcceptsOnlyNonZeroDecimalIDsThatFit64Bits) {
    struct Case {
        std::string in;
        std::optional<std::string> out;
    };
    const Case cases[] = {
        {"232447", "232447"},
        {"0010077451", "10077451"},
        {"18446744073709551615", "18446744073709551615"},
        {"00018446744073709551615", "18446744073709551615"},
        {"18446744073709551616", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"0", std::nullopt},
        {"0000", std::nullopt},
        {"", std::nullopt},
        {" 12", std::nullopt},
        {"12 ", std::nullopt},
        {"+12", std::nullopt},
        {"-12", std::nullopt},
        {"12a", std::nullopt},
        {"1.5", std::nullopt},
        {"\xd9\xa1\xd9\xa2", std::nullopt},  // Arabic-Indic digits
    };
    for (const Case& c : cases) {
        EXPECT_EQ(canonicalNumericID(c.in), c.out) << c.in;
    }
}

// The accepted range is 1 to the limit, both included: with a limit of 5, empty text and six
// characters fail. The accented sample has five characters in ten bytes and passes.
TEST(HasCharacterCountIn, CountsCharactersNotBytes) {
    EXPECT_FALSE(hasCharacterCountIn("", 5));
    EXPECT_TRUE(hasCharacterCountIn("abcde", 5));
    EXPECT_FALSE(hasCharacterCountIn("abcdef", 5));
    EXPECT_TRUE(hasCharacterCountIn("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 5));
}

}  // namespace
}  // namespace tarnbell
