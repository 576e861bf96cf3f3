/*
 * Checks how a campsite id is cut out of a page address, when a site is skipped, and where learned
 * sites are kept. Learning and lookup take no context argument: they act on the RunContext bound
 * to the running thread, so the tests enter one through withValue or bind first.
 */
#include "core/model/accessible_sites.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/base/run_context.h"

namespace tarnbell {
namespace {

TEST(AccessibleSites, CampsiteIDFromAPageAddress) {
    struct Case {
        const char* url;
        std::optional<std::string> id;
    };
    // The segment after campsites must be digits as written: "12a" gives no id, and "%31" is not
    // decoded to "1" first. A campsites path inside the query does not count either.
    const Case cases[] = {
        {"https://www.recreation.gov/camping/campsites/12345?tab=x", "12345"},
        {"https://www.recreation.gov/camping/campsites/12345", "12345"},
        {"https://www.recreation.gov/camping/campsites/12345/", "12345"},
        {"https://www.recreation.gov/camping/campsites//12345/more", "12345"},
        {"https://www.recreation.gov/camping/campsites/12345#reviews", "12345"},
        {"?https://x/campsites/77", "77"},  // the piece before the query is empty: dropped
        {"https://www.recreation.gov/camping/campsites/12a", std::nullopt},
        {"https://www.recreation.gov/camping/campsites/", std::nullopt},
        {"https://www.recreation.gov/camping/campsites/%31", std::nullopt},
        {"https://www.recreation.gov/camping/campgrounds/232447", std::nullopt},
        {"https://www.recreation.gov/x?next=/campsites/12345", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AccessibleSites::campsiteID(c.url), c.id) << c.url;
    }
}

TEST(AccessibleSites, SkipsKnownAndLearnedSitesUnlessTheUserAllowsThem) {
    auto context = RunContext::make();
    context->withValue([] {
        // Nothing has been learned yet, so these two ids can only come from the built-in set.
        // Passing true lifts the skip for built-in and learned sites alike.
        EXPECT_TRUE(AccessibleSites::shouldSkip("6", false));
        EXPECT_TRUE(AccessibleSites::shouldSkip("10054622", false));
        EXPECT_FALSE(AccessibleSites::shouldSkip("6", true));
        EXPECT_FALSE(AccessibleSites::shouldSkip("", false));
        EXPECT_FALSE(AccessibleSites::shouldSkip("5000", false));

        // The same id that was not skipped just above is skipped once learned. Learning an empty
        // id leaves no trace, so the set checked below holds one entry.
        AccessibleSites::learn("5000");
        AccessibleSites::learn("");
        EXPECT_TRUE(AccessibleSites::isLearned("5000"));
        EXPECT_FALSE(AccessibleSites::isLearned(""));
        EXPECT_TRUE(AccessibleSites::shouldSkip("5000", false));
        EXPECT_FALSE(AccessibleSites::shouldSkip("5000", true));
    });
    EXPECT_EQ(context->learnedAccessibleSites().get(), std::set<std::string>{"5000"});
    // A pinned count: adding or removing a built-in site means changing this number too.
    EXPECT_EQ(AccessibleSites::known().size(), 35u);
}

TEST(AccessibleSites, LearningBelongsToTheRunContext) {
    auto first = RunContext::make();
    auto second = RunContext::make();
    first->withValue([] { AccessibleSites::learn("4242"); });
    EXPECT_TRUE(first->withValue([] { return AccessibleSites::isLearned("4242"); }));
    EXPECT_FALSE(second->withValue([] { return AccessibleSites::isLearned("4242"); }));

    // Another thread sees what it learned only through a binding of the same context.
    bool seen = false;
    std::thread worker(first->bind([&seen] { seen = AccessibleSites::isLearned("4242"); }));
    // The join comes before the read of seen, which is a plain bool and would otherwise be a data
    // race.
    worker.join();
    EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace tarnbell
