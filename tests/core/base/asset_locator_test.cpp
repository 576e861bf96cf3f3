#include "core/base/asset_locator.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace tarnbell {
namespace {

namespace fs = std::filesystem;

class AssetLocatorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("tarnbell-assets-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "templates");
        setenv("TARNBELL_RESOURCES", dir_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("TARNBELL_RESOURCES");
        fs::remove_all(dir_);
    }
    void write(const std::string& name, const std::string& bytes) {
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
    }

    fs::path dir_;
};

TEST_F(AssetLocatorTest, RootsBeginWithTheOverrideThenBesideTheExecutable) {
    auto roots = AssetLocator::roots();
    ASSERT_GE(roots.size(), 3u);
    EXPECT_EQ(roots[0], dir_.string());
    const fs::path exeFolder = fs::canonical("/proc/self/exe").parent_path();
    EXPECT_EQ(roots[1], (exeFolder / "resources").string());
    EXPECT_EQ(roots[2], (exeFolder.parent_path() / "share/tarnbell").string());

    unsetenv("TARNBELL_RESOURCES");
    EXPECT_EQ(AssetLocator::roots()[0], (exeFolder / "resources").string());
}

TEST_F(AssetLocatorTest, FindsFilesAndFoldersAndReadsText) {
    write("templates/hold.js", "// caf\xC3\xA9\n");
    EXPECT_EQ(AssetLocator::find("templates/hold.js"), (dir_ / "templates/hold.js").string());
    EXPECT_EQ(AssetLocator::find("templates"), (dir_ / "templates").string());
    EXPECT_EQ(AssetLocator::text("templates/hold.js"), "// caf\xC3\xA9\n");
    EXPECT_EQ(AssetLocator::text("templates"), std::nullopt) << "a folder has no text";
    EXPECT_EQ(AssetLocator::find("nowhere-to-be-found.json"), std::nullopt);
    EXPECT_EQ(AssetLocator::text("nowhere-to-be-found.json"), std::nullopt);
}

TEST_F(AssetLocatorTest, TextMustBeUtf8) {
    struct Case {
        const char* bytes;
        bool valid;
    } const cases[] = {
        {"plain", true},
        {"\xE2\x82\xAC \xF0\x9F\x8C\xB2", true},  // euro sign, evergreen tree
        {"", true},
        {"\xFF", false},
        {"caf\xC3", false},           // cut short
        {"\xC0\xAF", false},          // overlong "/"
        {"\xED\xA0\x80", false},      // a lone surrogate
        {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
        {"\x80", false},              // continuation byte alone
    };
    for (const auto& c : cases) {
        write("sample.txt", c.bytes);
        EXPECT_EQ(AssetLocator::text("sample.txt").has_value(), c.valid) << c.bytes;
    }
}

TEST_F(AssetLocatorTest, NamesStayInsideTheRoots) {
    write("inside.txt", "x");
    const std::string outsideName = dir_.filename().string() + "-outside.txt";
    const fs::path outside = dir_.parent_path() / outsideName;
    std::ofstream(outside) << "secret";
    const std::string absolute = (dir_ / "inside.txt").string();
    for (const std::string& name :
         {std::string(), absolute, "../" + outsideName, "templates/../../" + outsideName,
          std::string(".."), std::string("templates/..")}) {
        EXPECT_EQ(AssetLocator::find(name), std::nullopt) << name;
        EXPECT_EQ(AssetLocator::text(name), std::nullopt) << name;
    }
    EXPECT_EQ(AssetLocator::text("./inside.txt"), "x");
    EXPECT_EQ(AssetLocator::text("templates/../inside.txt"), std::nullopt);
    fs::remove(outside);
}

}  // namespace
}  // namespace tarnbell
