/*
 * Checks how a lockout reason is worked out and then held. The reason is computed from arguments
 * and environment passed in as plain data, so the table needs nothing from the real process. The
 * latch test works on process-wide state instead, and the last test reads the process's real
 * command line and environment.
 */
#include "core/openings/real_money_latch.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarnbell {
namespace {

TEST(RealMoneyLockoutReason, FromEnvironmentAndFlags) {
    struct Case {
        std::vector<std::string> arguments;
        std::map<std::string, std::string> environment;
        std::optional<std::string> reason;
    };
    const std::string program = "/usr/bin/tarnbell";
    // A variable set to yes wins over a flag, while 0 or an empty value leaves the decision to the
    // flags. Only double-dash flags other than --appdir count: --appdir --a -b --c names --a and
    // adds one more, for --c.
    const std::vector<Case> cases = {
        {{program, "--autostart", "--appdir"},
         {{"TARNBELL_NO_REAL_MONEY", "0"}},
         "started with --autostart"},
        {{program, "--autostart"},
         {{"TARNBELL_NO_REAL_MONEY", "yes"}},
         "TARNBELL_NO_REAL_MONEY=yes"},
        {{program}, {{"TARNBELL_NO_REAL_MONEY", "yes"}}, "TARNBELL_NO_REAL_MONEY=yes"},
        {{program, "--appdir"}, {}, std::nullopt},
        {{program, "--appdir"}, {{"TARNBELL_NO_REAL_MONEY", ""}}, std::nullopt},
        {{program}, {}, std::nullopt},
        {{program, "--a", "--b", "--c"}, {}, "started with --a (+2 more flags)"},
        {{program, "--appdir", "--a", "-b", "--c"}, {}, "started with --a (+1 more flags)"},
        {{"--program"}, {}, "started with --program"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(realMoneyLockoutReason(c.arguments, c.environment), c.reason)
            << (c.arguments.size() > 1 ? c.arguments[1] : c.arguments[0]);
    }
}

// The latch is process-wide and never clears, so one test walks it from open to locked.
TEST(RealMoneyLatch, LatchesTheFirstReasonForGood) {
    // Stops here if the latch is already closed, since the first reason could no longer be the one
    // given below.
    ASSERT_FALSE(realMoneyIsLockedOut());
    EXPECT_EQ(moneyLatchReason(), "");

    lockOutRealMoney("started with --x");
    EXPECT_TRUE(realMoneyIsLockedOut());
    EXPECT_EQ(moneyLatchReason(), "started with --x");

    lockOutRealMoney("TARNBELL_NO_REAL_MONEY=1");
    applyRealMoneyLockoutForThisProcess();
    EXPECT_EQ(moneyLatchReason(), "started with --x");
}

TEST(ProcessCommandLine, StartsWithTheProgram) {
    const std::vector<std::string> arguments = processArguments();
    ASSERT_FALSE(arguments.empty());
    EXPECT_NE(arguments[0].find("test_core_openings"), std::string::npos);
    const auto environment = processEnvironment();
    EXPECT_FALSE(environment.empty());
}

}  // namespace
}  // namespace tarnbell
