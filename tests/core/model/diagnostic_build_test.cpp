/*
 * Checks which command lines a build refuses, which page message types count as private, and that
 * logging is switched off. A single table of argument lists drives both overloads of the refusal
 * check, so the vector form and the count-and-pointer form must give the same answers.
 */
#include "core/model/diagnostic_build.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnbell {
namespace {

TEST(DiagnosticBuildTest, RejectsDeveloperSwitchesOnly) {
    // The first argument is the program path and is not judged, so a path beginning with two
    // dashes passes. After it, text beginning with "--" is refused unless it is exactly
    // --autostart, which is why --autostart=1 is refused.
    struct Case {
        std::vector<std::string> arguments;
        bool rejected;
    } const cases[] = {
        {{}, false},
        {{"/usr/bin/tarnbell"}, false},
        {{"/usr/bin/tarnbell", "--autostart"}, false},
        {{"/usr/bin/tarnbell", "--soundtest"}, true},
        {{"/usr/bin/tarnbell", "--appdir", "/tmp/x"}, true},
        {{"/usr/bin/tarnbell", "--autostart=1"}, true},
        {{"/usr/bin/tarnbell", "--"}, true},
        {{"/usr/bin/tarnbell", "-- "}, true},
        {{"/usr/bin/tarnbell", "--autostart", "--soundtest"}, true},
        {{"/usr/bin/tarnbell", "-x"}, false},
        {{"/usr/bin/tarnbell", "autostart"}, false},
        {{"/usr/bin/tarnbell", "x--y"}, false},
        {{"--weird-program-path"}, false},
    };
    for (const auto& c : cases) {
        std::string joined;
        std::vector<const char*> argv;
        for (const auto& a : c.arguments) {
            joined += "[" + a + "]";
            // These pointers borrow the strings in c.arguments, which outlive both calls below.
            argv.push_back(a.c_str());
        }
        EXPECT_EQ(DiagnosticBuild::rejects(c.arguments), c.rejected) << joined;
        EXPECT_EQ(DiagnosticBuild::rejects(static_cast<int>(argv.size()), argv.data()), c.rejected)
            << joined;
    }
    // With a count of zero the null pointer must not be read.
    EXPECT_FALSE(DiagnosticBuild::rejects(0, nullptr));
    EXPECT_FALSE(DiagnosticBuild::LOGGING_ENABLED);
}

TEST(DiagnosticBuildTest, PrivateMessageTypes) {
    for (const char* type : {"log", "logs", "cachedial"}) {
        EXPECT_TRUE(DiagnosticBuild::isPrivateMessage(type)) << type;
    }
    // Matching is exact: a capital letter, a trailing space or one extra letter is enough to miss.
    for (const char* type : {"Log", "logs ", "status", "", "cachedials"}) {
        EXPECT_FALSE(DiagnosticBuild::isPrivateMessage(type)) << type;
    }
    EXPECT_FALSE(DiagnosticBuild::isPrivateMessage(std::nullopt));
}

}  // namespace
}  // namespace tarnbell
