// A service that stops answering is said under the header, not only in the activity feed:
// after two minutes of unanswered checks, until a check is answered or the watch stops.

#include <QLabel>

#include "shell/window/views/service_quiet_banner.h"
#include "tests/shell/window/views/window_fixture.h"

namespace tarnbell::testing {
namespace {

using R = WatchCheckResult;

class ServiceQuiet : public WindowFixture {
  protected:
    void check(R result, double at) {
        now = at;
        model.recordCheck(result, "Upper Pines", "1995-06");
        settle();
    }
};

TEST_F(ServiceQuiet, TheBannerSaysSinceWhenTheServiceHasNotAnswered) {
    ServiceQuietBanner* banner = view->serviceQuietBanner();
    const double start = now;  // 6:13 AM in the window's zone
    model.setRunning(true);
    check(R::checked, start - 30);
    check(R::failed, start);
    check(R::failed, start + 60);
    EXPECT_FALSE(banner->isVisible()) << "a minute of retries is no outage yet";
    EXPECT_FALSE(model.serviceQuietSince());

    check(R::failed, start + 125);
    ASSERT_TRUE(banner->isVisible());
    EXPECT_EQ(model.serviceQuietSince(), "6:13 AM");
    EXPECT_EQ(banner->text(), "Recreation.gov hasn’t answered since 6:13 AM. Still trying.");
    EXPECT_GT(banner->height(), 0);
    EXPECT_LE(banner->geometry().bottom(), view->height() / 3) << "under the header";

    check(R::quick, start + 130);
    EXPECT_FALSE(banner->isVisible()) << "answered again";

    check(R::failed, start + 200);
    check(R::failed, start + 400);
    EXPECT_TRUE(banner->isVisible());
    model.setRunning(false);
    settle();
    EXPECT_FALSE(banner->isVisible()) << "no watch, nothing to say";
    EXPECT_FALSE(model.serviceQuietSince());
}

}  // namespace
}  // namespace tarnbell::testing
