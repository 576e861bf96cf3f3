#include "tests/core/grab/stand_in_templates.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace tarnbell::testing {

namespace {

std::string makeStandIns() {
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/tarnbell-grab-templates-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) {
        // An empty path signals failure, which the assertion in SetUp reports before the variable
        // is set.
        return {};
    }
    const std::filesystem::path root(made);
    std::filesystem::create_directories(root / "templates");
    auto write = [&](const char* name, std::string_view text) {
        std::ofstream out(root / "templates" / (std::string(name) + ".js"), std::ios::binary);
        out << text;
    };
    write("BOOK_FILL_JS_TEMPLATE", STAND_IN_BOOK_FILL);
    write("CART_VERIFY_JS_TEMPLATE", STAND_IN_CART_VERIFY);
    write("GRAB_DIAG_JS_TEMPLATE", STAND_IN_GRAB_DIAG);
    return root.string();
}

class StandInEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        ASSERT_FALSE(standInResources().empty());
        setenv("TARNBELL_RESOURCES", standInResources().c_str(), 1);
    }
    void TearDown() override {
        // Taking an error code keeps a failed removal from throwing.
        std::error_code ignored;
        std::filesystem::remove_all(standInResources(), ignored);
    }
};

// Registered before main runs, so the templates are in place before any test loads one.
[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new StandInEnvironment);

}  // namespace

const std::string& standInResources() {
    static const std::string folder = makeStandIns();
    return folder;
}

}  // namespace tarnbell::testing
