#include "core/base/default_app_folders.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace tarnbell {
namespace {

TEST(DefaultAppFoldersTest, TestProcessesAreHostedInAPrivateFolder) {
    ASSERT_TRUE(Paths::underTest());
    const std::string& dir = Paths::defaultAppDir();
    const std::string suffix = "/TarnbellUSA-tests-" + std::to_string(getpid());
    ASSERT_GE(dir.size(), suffix.size());
    EXPECT_EQ(dir.substr(dir.size() - suffix.size()), suffix);
    EXPECT_TRUE(std::filesystem::is_directory(dir));
    EXPECT_EQ(Paths::defaultAppDirLegacy(), dir + "-legacy");
    EXPECT_FALSE(Paths::isProduction(dir));
    EXPECT_EQ(&Paths::defaultAppDir(), &dir) << "computed once";
}

TEST(DefaultAppFoldersTest, ProductionFoldersLiveInTheXdgDataHome) {
    const std::string& production = Paths::productionAppDir();
    const std::string& legacy = Paths::productionAppDirLegacy();
    ASSERT_GT(production.size(), std::string("/TarnbellUSA").size());
    EXPECT_EQ(production.substr(production.size() - 12), "/TarnbellUSA");
    EXPECT_EQ(legacy.substr(legacy.size() - 10), "/Larchmere");
    EXPECT_EQ(production.substr(0, production.size() - 11), legacy.substr(0, legacy.size() - 9));
}

TEST(DefaultAppFoldersTest, XdgDataFolder) {
    struct Case {
        const char* xdg;
        const char* home;
        const char* expected;
    };
    const Case cases[] = {
        {"/data", "/home/u", "/data/TarnbellUSA"},
        {"/data/", "/home/u", "/data/TarnbellUSA"},
        {nullptr, "/home/u", "/home/u/.local/share/TarnbellUSA"},
        {"", "/home/u", "/home/u/.local/share/TarnbellUSA"},
        {"relative/dir", "/home/u/", "/home/u/.local/share/TarnbellUSA"},
        {nullptr, nullptr, "/.local/share/TarnbellUSA"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Paths::detail::xdgDataFolder("TarnbellUSA", c.xdg, c.home), c.expected)
            << (c.xdg ? c.xdg : "(null)") << " " << (c.home ? c.home : "(null)");
    }
}

TEST(DefaultAppFoldersTest, IsProductionMeansTheFolderOrInsideIt) {
    const std::string& production = Paths::productionAppDir();
    EXPECT_TRUE(Paths::isProduction(production));
    EXPECT_TRUE(Paths::isProduction(production + "/settings.json"));
    EXPECT_TRUE(Paths::isProduction(production + "/"));
    EXPECT_FALSE(Paths::isProduction(production + "2"));
    EXPECT_FALSE(Paths::isProduction(production + "2/settings.json"));
    EXPECT_FALSE(Paths::isProduction(production.substr(0, production.size() - 1)));
    EXPECT_FALSE(Paths::isProduction(""));
}

}  // namespace
}  // namespace tarnbell
