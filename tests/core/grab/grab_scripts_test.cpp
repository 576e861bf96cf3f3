#include "core/grab/grab_scripts.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/grab/grab_stages.h"
#include "core/grab/site_contracts.h"
#include "tests/core/grab/stand_in_templates.h"
#include "tests/support/service_origin_override.h"

namespace tarnbell {
namespace {

using testing::STAND_IN_BOOK_FILL;
using testing::STAND_IN_CART_VERIFY;
using testing::STAND_IN_GRAB_DIAG;

TEST(GrabScripts, ListsTheThreeTemplatesInOrder) {
    ASSERT_EQ(GrabScripts::REQUIRED.size(), 3u);
    EXPECT_EQ(GrabScripts::REQUIRED[0], "BOOK_FILL_JS_TEMPLATE");
    EXPECT_EQ(GrabScripts::REQUIRED[1], "GRAB_DIAG_JS_TEMPLATE");
    EXPECT_EQ(GrabScripts::REQUIRED[2], "CART_VERIFY_JS_TEMPLATE");
    EXPECT_EQ(GrabScripts::SEARCH_SESSION_KEY, "r1s_search_session");
}

TEST(GrabScripts, LoadsTemplatesFromTheResourcesOnceFromAnyThread) {
    std::vector<std::thread> readers;
    // Sized before the threads start, so each one writes its own element and the vector never
    // reallocates under them. The joins below make those writes visible to the comparison.
    std::vector<std::string> seen(8);
    for (int i = 0; i < 8; ++i) {
        readers.emplace_back([&seen, i] { seen[i] = GrabScripts::load("BOOK_FILL_JS_TEMPLATE"); });
    }
    for (std::thread& reader : readers) {
        reader.join();
    }
    for (const std::string& text : seen) {
        EXPECT_EQ(text, STAND_IN_BOOK_FILL);
    }
    EXPECT_EQ(GrabScripts::bookFill(), STAND_IN_BOOK_FILL);
    EXPECT_EQ(GrabScripts::grabDiag(), STAND_IN_GRAB_DIAG);
    EXPECT_EQ(GrabScripts::load("CART_VERIFY_JS_TEMPLATE"), STAND_IN_CART_VERIFY);
}

TEST(GrabScripts, AMissingTemplateStaysEmpty) {
    EXPECT_EQ(GrabScripts::load("NO_SUCH_TEMPLATE"), "");
    // Joined to the templates folder this name would lead back to a file that exists, so the empty
    // result shows that names are not followed as relative paths.
    EXPECT_EQ(GrabScripts::load("../templates/BOOK_FILL_JS_TEMPLATE"), "");
    // Putting the file in place later changes nothing for this process.
    const std::string late = testing::standInResources() + "/templates/LATE_TEMPLATE.js";
    // This first load has to come before the file is written: it is what fixes the empty result
    // that the last load must still return.
    EXPECT_EQ(GrabScripts::load("LATE_TEMPLATE"), "");
    FILE* file = fopen(late.c_str(), "w");
    ASSERT_NE(file, nullptr);
    fputs("late()", file);
    fclose(file);
    EXPECT_EQ(GrabScripts::load("LATE_TEMPLATE"), "");
}

// Dates and site go in as quoted literals and the flags as bare true or false. The cart check is
// wrapped in an unquoted function, so the fill script can call it when it needs to instead of
// receiving its text.
TEST(GrabScripts, FillsTheFillScriptWithLiteralsAndTheCartCheckAsCode) {
    EXPECT_EQ(GrabScripts::bookFill("July 4, 2025", "July 6, 2025", true, false, "12345"),
              "fill(\"12345\",\"July 4, 2025\",\"July 6, 2025\",true,false,"
              "function(){return cartVerify(\"12345\",\"July 4, 2025\",\"July 6, 2025\");})");
    EXPECT_EQ(GrabScripts::bookFill("July 4, 2025", "", false, true, ""),
              "fill(\"\",\"July 4, 2025\",\"\",false,true,"
              "function(){return cartVerify(\"\",\"July 4, 2025\",\"\");})");
    EXPECT_EQ(GrabScripts::grabDiag("July 4, 2025", "July 6, 2025"),
              "diag(\"July 4, 2025\",\"July 6, 2025\")");
}

TEST(GrabScripts, HostileValuesReachThePageOnlyAsStringLiterals) {
    // Combines characters that could end a string or a script element with the name of a real
    // slot. The slot name has to come through unchanged: if filled text were scanned again, the
    // "__CHECKOUT__" inside the check-in value would be replaced by a date.
    const std::string hostile = "\");alert(1);(\"\\ __CHECKOUT__ \u2028 </script> caf\u00e9";
    const std::string literal = SiteContracts::JSLiteral::string(hostile);
    // In a raw string the backslashes stand for themselves, so the line separator and the accented
    // letter are expected as six-character escapes, and the literal is plain ASCII.
    EXPECT_EQ(literal, R"("\");alert(1);(\"\\ __CHECKOUT__ \u2028 \u003c/script\u003e caf\u00e9")");

    const std::string fill = GrabScripts::bookFill(hostile, "July 6, 2025", false, false, hostile);
    EXPECT_EQ(fill, "fill(" + literal + "," + literal + ",\"July 6, 2025\",false,false," +
                        "function(){return cartVerify(" + literal + "," + literal +
                        ",\"July 6, 2025\");})");
    EXPECT_EQ(GrabScripts::cartVerify(hostile, hostile, hostile),
              "cartVerify(" + literal + "," + literal + "," + literal + ")");
    EXPECT_EQ(GrabScripts::grabDiag(hostile, hostile), "diag(" + literal + "," + literal + ")");
    const std::string seed = GrabScripts::seedSearchDates(hostile, "07/06/2025");
    EXPECT_NE(seed.find("checkin_time:" + literal + ",checkout_time:\"07/06/2025\""),
              std::string::npos);
    // The unescaped value must not appear anywhere in the script, not just be absent from the two
    // fields checked above.
    EXPECT_EQ(seed.find(hostile), std::string::npos);
}

TEST(GrabScripts, PairsAScriptWithItsSnapshotAsOneExpression) {
    // Trailing semicolons and white space are cut from both parts, because a semicolon inside an
    // array literal would be a syntax error.
    EXPECT_EQ(GrabScripts::withSnapshot("fill(1);\n", "diag(2) ; "), "[\nfill(1)\n,\ndiag(2)\n]");
    // A part ending in a line comment cannot swallow what follows it.
    EXPECT_EQ(GrabScripts::withSnapshot("fill() // last", "diag()"),
              "[\nfill() // last\n,\ndiag()\n]");
    // Nothing to pair: a missing template leaves the script to be evaluated alone.
    EXPECT_EQ(GrabScripts::withSnapshot("", "diag()"), "");
    // The second part is reduced to nothing by that trimming, so it counts as missing just like an
    // empty template.
    EXPECT_EQ(GrabScripts::withSnapshot("fill()", " ;\n"), "");
}

TEST(GrabScripts, SeedingScriptChecksTheServiceHostAndReadsBack) {
    // The origin is overridden only while the script is being built; the checks then work on the
    // finished text. The script compares the host name alone, so the scheme and port 8123 must not
    // be part of the domain.
    const std::string seed = [] {
        testing::ServiceOriginOverride origin("http://127.0.0.1:8123");
        return GrabScripts::seedSearchDates("07/04/2025", "07/06/2025");
    }();
    EXPECT_NE(seed.find("var domain=\"127.0.0.1\""), std::string::npos) << seed;
    EXPECT_NE(seed.find("\"r1s_search_session\""), std::string::npos);
    for (const char* answer : {"\"wrong-origin\"", "\"seeded\"", "\"not-stored\"", "\"blocked\""}) {
        EXPECT_NE(seed.find(answer), std::string::npos) << answer;
    }
}

TEST(GrabScripts, BuiltInScriptsCarryTheirFixedTexts) {
    EXPECT_NE(
        GrabScripts::DATE_VERIFY.find(R"(/don[\u2019']t match our format|dates you entered/i)"),
        std::string::npos);
    EXPECT_NE(GrabScripts::LOAD_PROFILE_PROBE.find("\"profile-unavailable\""), std::string::npos);
    EXPECT_NE(GrabScripts::LOAD_PROFILE_PROBE.find("slice(0,600)"), std::string::npos);
    EXPECT_NE(GrabScripts::SEARCH_SESSION_PROBE.find("\"absent\""), std::string::npos);
    // These flags live in the page and outlast a single evaluation. Any flag left out of the reset
    // would carry the progress of an earlier pass into the retry that follows a sign-in.
    for (const char* global :
         {"__tbuAddClicked=false", "__tbuCheckin=false", "__tbuCheckout=false", "__tbuAddWait=0",
          "__tbuCiTries=0", "__tbuCiDead=0", "__tbuSeedWait=0", "__tbuSeedDone=null"}) {
        EXPECT_NE(GrabScripts::FILL_STATE_RESET.find(global), std::string::npos) << global;
    }
}

// The shipped templates are written against exactly the placeholders the catalogue fills.
TEST(GrabScripts, ShippedTemplatesUseExactlyTheCataloguesPlaceholders) {
    struct Case {
        const char* name;
        std::set<std::string> slots;
    } cases[] = {
        {"BOOK_FILL_JS_TEMPLATE",
         {"EXPECTED_SITE", "CART_VERIFY", "CHECKIN", "CHECKOUT", "ACCESSIBLE_OK", "SEEDED"}},
        {"CART_VERIFY_JS_TEMPLATE", {"WANT_SITE", "WANT_IN", "WANT_OUT"}},
        {"GRAB_DIAG_JS_TEMPLATE", {"CHECKIN", "CHECKOUT"}},
    };
    for (const Case& c : cases) {
        std::ifstream file(std::string(TARNBELL_SOURCE_RESOURCES) + "/templates/" + c.name + ".js",
                           std::ios::binary);
        ASSERT_TRUE(file) << c.name;
        std::stringstream text;
        text << file.rdbuf();
        const std::vector<std::string> found = SiteContracts::slots(text.str());
        // Comparing sets ignores order and repeated use, but fails on a slot that nobody fills as
        // well as on one that a template has lost.
        EXPECT_EQ(std::set<std::string>(found.begin(), found.end()), c.slots) << c.name;
    }
}

TEST(GrabStages, MarksEveryKnownStateAtItsStage) {
    // The size check catches a state added to or dropped from the table without a look at this
    // test; at() throws for a missing state, which also fails it.
    EXPECT_EQ(GrabStages::marks().size(), 26u);
    EXPECT_EQ(GrabStages::marks().at("page-changed"), GrabStages::Stage::nav);
    EXPECT_EQ(GrabStages::marks().at("seed-ready"), GrabStages::Stage::checkout);
    EXPECT_EQ(GrabStages::marks().at("checkout-blocked"), GrabStages::Stage::checkin);
    EXPECT_EQ(GrabStages::marks().at("captcha"), GrabStages::Stage::answer);
    EXPECT_EQ(GrabStages::marks().at("add-error"), GrabStages::Stage::answer);
    // These states say nothing about how far the drive has come, so they have no mark and must not
    // advance a stage.
    for (const char* none : {"need-login", "accessibility-hold", "accessibility-proceed",
                             "no-dates-yet", "seed-waiting"}) {
        EXPECT_FALSE(GrabStages::marks().contains(none)) << none;
    }
}

// Each figure is the gap between two neighbouring marks, rounded on its own. In the full drive,
// checkout takes 1.26 - 0.9 = 0.36, shown as 0.4s, and the answer 2.33 - 1.5 = 0.83, shown as
// 0.8s. The poll without a state at 0.2 still ends nav, and the second "added" at 3.0 changes
// neither the answer nor the total.
TEST(GrabStages, ReportsTheStepsOfADrive) {
    struct Poll {
        std::optional<std::string> state;
        double t;
    };
    struct Case {
        std::vector<Poll> polls;
        // When set, the unfinished stage is measured up to this time instead of the last poll:
        // 22.03 - 0.5 = 21.53 gives "stuck in checkin 21.5s", although the last poll was at 4.0.
        std::optional<double> stopAt;
        // Empty when nothing was polled, since there is no time to report.
        std::optional<std::string> line;
    } cases[] = {
        {{}, std::nullopt, std::nullopt},
        // Straight to "added": every stage at once.
        {{{"added", 0.84}},
         std::nullopt,
         "grab timing [Pines]: nav 0.8s \u00B7 calendar 0.0s \u00B7 checkin 0.0s \u00B7 checkout "
         "0.0s \u00B7 add 0.0s \u00B7 answer 0.0s \u00B7 total 0.8s"},
        {{{std::nullopt, 0.2},
          {"checkin-loading", 0.5},
          {"picked-checkin", 0.9},
          {"picked-checkout", 1.26},
          {"clicked-add", 1.5},
          {"add-processing", 1.8},
          {"added", 2.33},
          {"added", 3.0}},
         std::nullopt,
         "grab timing [Pines]: nav 0.2s \u00B7 calendar 0.3s \u00B7 checkin 0.4s \u00B7 checkout "
         "0.4s \u00B7 add 0.2s \u00B7 answer 0.8s \u00B7 total 2.3s"},
        // Signed out after the add was clicked: the answer stage "stopped at".
        {{{"clicked-add", 1.0}, {"need-login", 1.5}},
         std::nullopt,
         "grab timing [Pines]: nav 1.0s \u00B7 calendar 0.0s \u00B7 checkin 0.0s \u00B7 checkout "
         "0.0s \u00B7 add 0.0s \u00B7 stopped at answer 0.5s \u00B7 total 1.5s"},
        {{{"clicked-add", 1.0}, {"add-waiting", 22.0}},
         std::nullopt,
         "grab timing [Pines]: nav 1.0s \u00B7 calendar 0.0s \u00B7 checkin 0.0s \u00B7 checkout "
         "0.0s \u00B7 add 0.0s \u00B7 stuck in answer 21.0s \u00B7 total 22.0s"},
        {{{"checkin-loading", 0.5}, {"no-dates-yet", 4.0}},
         22.03,
         "grab timing [Pines]: nav 0.5s \u00B7 calendar 0.0s \u00B7 stuck in checkin 21.5s "
         "\u00B7 total 22.0s"},
        // A stop before the last poll never moves the clock back.
        {{{"accessibility-hold", 2.0}}, 1.0, "grab timing [Pines]: nav 2.0s \u00B7 total 2.0s"},
    };
    for (const Case& c : cases) {
        GrabStages stages;
        for (const Poll& poll : c.polls) {
            stages.note(poll.state, poll.t);
        }
        // The stop comes after all polls, so it can be compared with the last of them.
        if (c.stopAt) {
            stages.stop(*c.stopAt);
        }
        EXPECT_EQ(stages.line("Pines"), c.line);
    }
}

TEST(GrabStages, MarksNeverMove) {
    GrabStages stages;
    // Reaching checkout also marks the three stages before it, so indexes 0 to 3 all get 1.0 and
    // index 4, the add, stays empty. The later notes may change only the last state and the last
    // poll time; an earlier state or a repeat must not overwrite a mark, or the gaps in the line
    // would shrink.
    stages.note("picked-checkout", 1.0);
    stages.note("checkin-loading", 2.0);
    stages.note("picked-checkout", 3.0);
    for (int i = 0; i <= 3; ++i) {
        EXPECT_EQ(stages.at[i], 1.0) << i;
    }
    EXPECT_EQ(stages.at[4], std::nullopt);
    EXPECT_EQ(stages.lastState, "picked-checkout");
    EXPECT_EQ(stages.lastPoll, 3.0);
}

}  // namespace
}  // namespace tarnbell
