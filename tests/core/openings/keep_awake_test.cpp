/*
 * Tests that Awake begins at most one activity at a time, ends the one it began and can start
 * again later. The service comes from the constructor or, without an argument, from the one
 * installed process-wide. Fakes record the activities begun and ended, and those records are what
 * the tests compare.
 */
#include "core/openings/keep_awake.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "tests/support/fake_alert_services.h"

namespace tarnbell {
namespace {

using testing::FakeKeepAwakeService;

TEST(Awake, HoldsOneActivityAtATime) {
    auto service = std::make_shared<FakeKeepAwakeService>();
    Awake awake(service);

    EXPECT_TRUE(awake.hold());
    // Already holding, so this answers true without beginning a second activity.
    EXPECT_TRUE(awake.hold());
    ASSERT_EQ(service->begun().size(), 1u);
    EXPECT_EQ(service->begun()[0].reason, "Watching for campsite openings");
    EXPECT_TRUE(service->begun()[0].keepDisplayAwake);
    EXPECT_TRUE(service->begun()[0].keepSystemAwake);

    awake.release();
    EXPECT_EQ(service->ended(), std::vector<std::uint64_t>{1});
    EXPECT_FALSE(awake.isHolding());

    // Nothing is held any more, so the service must not be told to end activity 1 twice.
    awake.release();
    EXPECT_EQ(service->ended().size(), 1u);

    EXPECT_TRUE(awake.hold());
    EXPECT_EQ(service->begun().size(), 2u);
    EXPECT_EQ(service->active(), std::vector<std::uint64_t>{2});
    awake.release();
    EXPECT_TRUE(service->active().empty());
}

TEST(Awake, AnActivityThatCannotBeginAnswersFalseAndIsTriedAgain) {
    auto service = std::make_shared<FakeKeepAwakeService>();
    service->setRefuse(true);
    Awake awake(service);

    EXPECT_FALSE(awake.hold());
    EXPECT_FALSE(awake.isHolding());
    // The refused attempt left nothing to end.
    awake.release();
    EXPECT_TRUE(service->ended().empty());

    service->setRefuse(false);
    EXPECT_TRUE(awake.hold());
    EXPECT_EQ(service->active().size(), 1u);
}

TEST(Awake, UsesTheInstalledServiceAndEndsOnTheOneThatBegan) {
    auto first = std::make_shared<FakeKeepAwakeService>();
    auto second = std::make_shared<FakeKeepAwakeService>();
    const auto before = KeepAwake::install(first);

    Awake awake;
    EXPECT_TRUE(awake.hold());
    // The service is swapped during a hold. The release must still reach the first one, where
    // activity 1 was begun; otherwise that activity would stay active.
    KeepAwake::install(second);
    awake.release();

    EXPECT_EQ(first->ended(), std::vector<std::uint64_t>{1});
    EXPECT_TRUE(second->begun().empty());
    EXPECT_TRUE(second->ended().empty());

    // With no service installed, hold has nothing to begin and answers false.
    KeepAwake::install(nullptr);
    EXPECT_FALSE(awake.hold());
    // The installed service is shared by the whole process, so the earlier one goes back for the
    // tests that follow.
    KeepAwake::install(before);
}

}  // namespace
}  // namespace tarnbell
