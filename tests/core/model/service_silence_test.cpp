// When the service's silence is worth saying: unanswered checks for two minutes, until any
// check is answered or the watch stops; a request to slow down is an answer of its own.

#include <gtest/gtest.h>

#include <vector>

#include "core/model/service_silence.h"

namespace tarnbell {
namespace {

using R = WatchCheckResult;

struct Step {
    R result;
    double at;
    std::optional<double> since;
};

TEST(ServiceSilence, SaysSoOnlyAfterTwoMinutesUnansweredAndUntilAnAnswer) {
    const std::vector<Step> steps = {
        {R::checked, 0, std::nullopt},
        {R::failed, 10, std::nullopt},
        {R::failed, 60, std::nullopt},
        {R::delayed, 125, std::nullopt},  // asked to slow down: neither ends nor proves it
        {R::failed, 129.9, std::nullopt},
        {R::failed, 130, 10},  // two minutes since the first unanswered check
        {R::delayed, 200, 10},
        {R::failed, 400, 10},
        {R::quick, 401, std::nullopt},  // answered
        {R::failed, 402, std::nullopt},
        {R::first, 500, std::nullopt},
        {R::failed, 510, std::nullopt},
        {R::failed, 700, 510},
    };
    ServiceSilence silence;
    std::optional<double> shown;
    for (const Step& step : steps) {
        const bool changed = silence.record(step.result, step.at);
        EXPECT_EQ(silence.since(), step.since) << "at " << step.at;
        EXPECT_EQ(changed, step.since != shown) << "at " << step.at;
        shown = step.since;
    }
    EXPECT_TRUE(silence.reset());
    EXPECT_EQ(silence.since(), std::nullopt);
    EXPECT_FALSE(silence.reset());
    // A run begun before the reset does not count after it.
    EXPECT_FALSE(silence.record(R::failed, 800));
    EXPECT_FALSE(silence.record(R::failed, 919));
    EXPECT_TRUE(silence.record(R::failed, 920));
    EXPECT_EQ(silence.since(), 800);
}

}  // namespace
}  // namespace tarnbell
