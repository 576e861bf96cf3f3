/*
 * Checks that activity log state belongs to the run context bound by withValue: the count of
 * refused production writes and the installed writer. Each test acts inside a bound context and
 * then looks from outside to see that nothing leaked.
 */
#include "core/base/activity_log.h"

#include <gtest/gtest.h>

#include "core/base/default_app_folders.h"

namespace tarnbell {
namespace {

TEST(ActivityLogTest, RefusesWritesIntoTheProductionFolderUnderTest) {
    ASSERT_TRUE(Paths::underTest());
    auto context = RunContext::make();
    const std::string& production = Paths::productionAppDir();
    context->withValue([&] {
        EXPECT_TRUE(ActivityLog::refuseWrite(production));
        EXPECT_TRUE(ActivityLog::refuseWrite(production + "/settings.json"));
        EXPECT_EQ(ActivityLog::refusedProductionWrites(), 2);

        // A sibling folder whose name merely begins with the production path must be allowed, so a
        // plain text prefix match would fail here. The count stays at 2 because allowed paths do
        // not add to it.
        EXPECT_FALSE(ActivityLog::refuseWrite(production + "2/settings.json"));
        EXPECT_FALSE(ActivityLog::refuseWrite(Paths::defaultAppDir() + "/settings.json"));
        EXPECT_EQ(ActivityLog::refusedProductionWrites(), 2);

        // Changes the bound context's counter, which is why the check after the block reads 0
        // there.
        ActivityLog::setRefusedProductionWrites(0);
    });
    EXPECT_EQ(context->refusedProductionWrites().get(), 0);
    EXPECT_EQ(RunContext::defaultContext()->refusedProductionWrites().get(), 0)
        << "counted in the bound context only";
}

TEST(ActivityLogTest, WriterFollowsTheCurrentContext) {
    RunContext::Values values;
    // A writer given through the values counts as installed inside the context, whereas install
    // leaves none behind once removeWriter has run.
    values.activityWriter = [](const std::string&) {};
    auto context = RunContext::make(std::move(values));
    context->withValue([] {
        EXPECT_TRUE(ActivityLog::isInstalled());
        ActivityLog::install([](const std::string&) {});
        ActivityLog::append("dropped");
        appendLogFile("dropped");
        ActivityLog::removeWriter();
        EXPECT_FALSE(ActivityLog::isInstalled());
        ActivityLog::install([](const std::string&) {});
        EXPECT_FALSE(ActivityLog::isInstalled()) << "this build installs no writer";
    });
    EXPECT_FALSE(ActivityLog::isInstalled());
}

}  // namespace
}  // namespace tarnbell
