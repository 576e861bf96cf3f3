/*
 * Pins down how values get into JavaScript templates. JSLiteral turns text, flags and integers
 * into literals, slots finds the __NAME__ placeholders, fill swaps in values, and fillText also
 * logs what stayed unfilled. Values are pasted exactly as given, so text has to go through
 * JS::string first to arrive quoted.
 */
#include "core/grab/site_contracts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace tarnbell {
namespace {

using JS = SiteContracts::JSLiteral;

TEST(JSLiteral, WritesEveryTextAsOneSafeStringLiteral) {
    struct Case {
        std::string text;
        std::string literal;
    } cases[] = {
        {"", R"("")"},
        {"July 4, 2025", R"("July 4, 2025")"},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(C:\path\)", R"("C:\\path\\")"},
        {R"(\")", R"("\\\"")"},
        {"a\bb\tc\nd\fe\rf", R"("a\bb\tc\nd\fe\rf")"},
        {"bell\x07", R"("bell\u0007")"},
        {"del\x7f", "\"del\x7f\""},
        {"caf\u00e9", R"("caf\u00e9")"},
        {"line\u2028sep\u2029para", R"("line\u2028sep\u2029para")"},
        {"</script><script>alert(1)</script>",
         R"("\u003c/script\u003e\u003cscript\u003ealert(1)\u003c/script\u003e")"},
        {"Site 12 \u2013 North Pines", R"("Site 12 \u2013 North Pines")"},
        {"\U0001F3D5", R"("\ud83c\udfd5")"},
        {"\u65e5\u672c", R"("\u65e5\u672c")"},
        // Bytes that are not UTF-8 cannot slip through as raw bytes.
        {"bad\xff", R"("bad\ufffd")"},
        {"cut\xe2\x80", R"("cut\ufffd\ufffd")"},
        {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
        {std::string("nul\0x", 5), R"("nul\u0000x")"},
        {"'single' `tick` ${x}", R"("'single' `tick` ${x}")"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(JS::string(c.text), c.literal) << c.text;
    }
}

TEST(JSLiteral, OutputHoldsOnlyPrintableASCIIAndNoMarkup) {
    std::string every;
    for (int byte = 0; byte < 256; ++byte) {
        every += static_cast<char>(byte);
    }
    // The ascending bytes above never put a continuation byte after a lead byte, so they form no
    // valid multi-byte character; these three add well-formed ones.
    every += "\u2028\u2029\U0010FFFF";
    const std::string literal = JS::string(every);
    for (char c : literal) {
        const auto unit = static_cast<unsigned char>(c);
        // The upper bound is 127, not 126, because DEL is written raw.
        EXPECT_TRUE(unit >= 32 && unit <= 127) << static_cast<int>(unit);
        EXPECT_NE(c, '<');
        EXPECT_NE(c, '>');
    }
    // Only the two delimiting quotes stand unescaped.
    int bareQuotes = 0;
    for (std::size_t i = 0; i < literal.size(); ++i) {
        if (literal[i] == '\\') {
            ++i;
        } else if (literal[i] == '"') {
            ++bareQuotes;
        }
    }
    EXPECT_EQ(bareQuotes, 2);
}

TEST(JSLiteral, FlagsAndWholeNumbers) {
    EXPECT_EQ(JS::boolean(true), "true");
    EXPECT_EQ(JS::boolean(false), "false");
    EXPECT_EQ(JS::integer(0), "0");
    EXPECT_EQ(JS::integer(-42), "-42");
    // The minimum has no positive counterpart in int64_t, so negating it before printing would
    // overflow.
    EXPECT_EQ(JS::integer(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
}

TEST(SiteContractsFill, FillsInOnePassSoAValueIsNeverFilledAgain) {
    const std::string script = "go(__CHECKIN__, __CHECKOUT__, __SITE__)";
    // Each value holds another placeholder's name. Replacing key by key could expand __CHECKOUT__
    // inside the CHECKIN value; a single pass over the script leaves it as text.
    const SiteContracts::FilledScript filled =
        SiteContracts::fill(script, {{"CHECKIN", JS::string("__CHECKOUT__")},
                                     {"CHECKOUT", JS::string("__SITE__\"); evil(); (\"")},
                                     {"SITE", "__CHECKIN__"}});
    EXPECT_EQ(filled.text, R"(go("__CHECKOUT__", "__SITE__\"); evil(); (\"", __CHECKIN__))");
    EXPECT_TRUE(filled.unresolved.empty());
}

TEST(SiteContractsFill, LeavesUnknownPlaceholdersAndNamesEachOnce) {
    const SiteContracts::FilledScript filled = SiteContracts::fill(
        "a(__MISSING__); b(__KNOWN__); c(__MISSING__); d(__OTHER__)", {{"KNOWN", "1"}});
    EXPECT_EQ(filled.text, "a(__MISSING__); b(1); c(__MISSING__); d(__OTHER__)");
    EXPECT_EQ(filled.unresolved, (std::vector<std::string>{"MISSING", "OTHER"}));
}

// Names come back once each, in order of first appearance. The name runs as far as it can:
// __A____B__ is one slot, A____B, and in ___X__ the third underscore belongs to the name, giving
// _X.
TEST(SiteContractsFill, PlaceholdersAreUpperCaseNamesBetweenDoubleUnderscores) {
    struct Case {
        std::string script;
        std::vector<std::string> slots;
    } cases[] = {
        {"window.__tbuAddClicked = __proto__;", {}},
        {"__A__ __B_2__ __A__", {"A", "B_2"}},
        {"x.__EXPECTED_SITE__.y", {"EXPECTED_SITE"}},
        {"___X__", {"_X"}},
        {"__A____B__", {"A____B"}},
        {"____", {}},
        {"__ A__", {}},
        {"__A__B", {"A"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SiteContracts::slots(c.script), c.slots) << c.script;
    }
}

TEST(SiteContractsFill, FillTextReportsWhatStayedUnfilled) {
    std::vector<LogLine> lines;
    // The sink outlives this test while the lambda holds a reference to a local, so the old sink
    // must go back before lines is destroyed. Restoring it ahead of the ASSERT matters too, since
    // a failed ASSERT returns at once.
    auto previous = SiteContracts::logSink().get();
    SiteContracts::logSink().set([&lines](const LogLine& line) { lines.push_back(line); });
    const std::string text =
        SiteContracts::fillText("f(__A__, __B__, __C__, __B__)", {{"A", "\"a\""}});
    SiteContracts::logSink().set(previous);

    EXPECT_EQ(text, "f(\"a\", __B__, __C__, __B__)");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text,
              "Script left with nothing to put in __B__, __C__. It will refuse to run rather "
              "than run on a blank.");
    EXPECT_EQ(lines[0].kind, LogKind::diagnostic);
    EXPECT_EQ(lines[0].campground, std::nullopt);

    // Emptied so that the final check sees just the second call, which fills its one slot and must
    // log nothing.
    lines.clear();
    SiteContracts::logSink().set([&lines](const LogLine& line) { lines.push_back(line); });
    EXPECT_EQ(SiteContracts::fillText("f(__A__)", {{"A", "1"}}), "f(1)");
    SiteContracts::logSink().set(previous);
    EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace tarnbell
