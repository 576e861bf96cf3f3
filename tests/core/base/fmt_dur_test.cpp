#include "core/base/fmt_dur.h"

#include <gtest/gtest.h>

#include <limits>

namespace tarnbell {
namespace {

TEST(FmtDurTest, Table) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double seconds;
        const char* text;
    } const cases[] = {
        {-5, "0s"},
        {0, "0s"},
        {0.9, "0s"},
        {59.9, "59s"},
        {60, "1m"},
        {61, "1m 1s"},
        {120, "2m"},
        {3599, "59m 59s"},
        {3600, "1h"},
        {3601, "1h"},
        {3661, "1h 1m"},
        {7199, "1h 59m"},
        {7200, "2h"},
        {90000, "25h"},
        {inf, "0s"},
        {-inf, "0s"},
        {std::numeric_limits<double>::quiet_NaN(), "0s"},
        {1e300, "2500000000000000h"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fmtDur(c.seconds), c.text) << c.seconds;
    }
}

}  // namespace
}  // namespace tarnbell
