/*
 * Tests that banners and permission requests are passed to the poster installed for the whole
 * process. The fixture installs a recording poster before each test and puts the earlier one back
 * afterwards, so tests do not affect each other. The tests then compare what the recorder
 * received.
 */
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "core/openings/alert_seams.h"
#include "tests/support/fake_alert_services.h"

namespace tarnbell {
namespace {

using testing::RecordingBannerPoster;
using Banner = RecordingBannerPoster::Banner;

class NativeBannerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        poster = std::make_shared<RecordingBannerPoster>();
        // install hands back the poster it replaces, which TearDown needs in order to restore it.
        previous = NativeBanner::install(poster);
    }
    void TearDown() override { NativeBanner::install(previous); }

    std::shared_ptr<RecordingBannerPoster> poster;
    std::shared_ptr<BannerPoster> previous;
};

// Two identical posts must arrive as two banners, in order, without being merged. The free
// function banner reaches the same poster.
TEST_F(NativeBannerTest, EveryPostIsASeparateBanner) {
    NativeBanner::post("Campsite opening", "Upper Pines · site 044");
    NativeBanner::post("Campsite opening", "Upper Pines · site 044");
    banner("Sign in to Recreation.gov", "You are signed out. Use the Sign in button in the app.");

    const std::vector<Banner> expected = {
        {"Campsite opening", "Upper Pines · site 044"},
        {"Campsite opening", "Upper Pines · site 044"},
        {"Sign in to Recreation.gov", "You are signed out. Use the Sign in button in the app."},
    };
    EXPECT_EQ(poster->banners(), expected);
}

TEST_F(NativeBannerTest, PermissionIsAskedOfTheInstalledPoster) {
    NativeBanner::requestAuthorization();
    EXPECT_EQ(poster->authorizationRequests(), 1);
    EXPECT_TRUE(poster->banners().empty());
}

TEST_F(NativeBannerTest, WithoutAPosterBannersGoNowhere) {
    NativeBanner::install(nullptr);
    NativeBanner::post("Nothing to watch yet", "No campgrounds selected.");
    NativeBanner::requestAuthorization();
    // Putting the recorder back before checking also shows that posts made without a poster are
    // dropped, not kept and delivered later.
    NativeBanner::install(poster);
    EXPECT_TRUE(poster->banners().empty());
    EXPECT_EQ(poster->authorizationRequests(), 0);
}

// Four threads post 50 banners each, so 4 * 50 = 200 must be recorded; a lost update would lower
// the count.
TEST_F(NativeBannerTest, PostsFromManyThreadsAllArrive) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([] {
            for (int j = 0; j < 50; ++j) {
                NativeBanner::post("Campsite opening", "body");
            }
        });
    }
    // All threads must finish before the banners are counted, and a thread still joinable when
    // destroyed would end the program.
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(poster->banners().size(), 200u);
}

}  // namespace
}  // namespace tarnbell
