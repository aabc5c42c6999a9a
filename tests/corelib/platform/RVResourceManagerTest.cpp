/*
 * Checks how resource and icon paths are built from schema, folder and file name, and when a
 * platform or theme folder is put in between. That lookup happens only for a schema with a
 * registered callback, which answers whether a candidate path exists; without one the parts are
 * simply joined. The callbacks here are lambdas, so no test needs real files, and the table-driven
 * test also counts how often its callback was asked.
 */
#include "corelib/platform/RVResourceManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corelib/RVException.h"

namespace {

// Lets a test construct its own manager instead of sharing the one behind instance().
class TestableResourceManager : public rv::RVResourceManager {
public:
    TestableResourceManager() = default;
};

class OtherTheme : public rv::platform::desktops::RVIWindowManagerBase {
public:
    std::string themeName() const override { return "dark"; }
};

TEST(RVResourceManagerTest, UnregisteredSchemaIsNotTested) {
    TestableResourceManager manager;
    EXPECT_EQ(manager.getResourcePath("x", "a/", "f.png"), "x/a/f.png");
    EXPECT_EQ(manager.getIconPath("x", "a/", "f"), "x/a/f.ico");
}

struct LookupCase {
    const char* name;
    std::string existing;  // the one candidate the test says exists, or ""
    std::string expected;
    // Callback calls up to and including the hit. The theme folder is asked first, then the
    // platform folder, then the plain path, so a hit in linux/ gives 2.
    size_t calls;
};

class RVResourceManagerLookupTest : public ::testing::TestWithParam<LookupCase> {};

TEST_P(RVResourceManagerLookupTest, PrefersTheMostSpecificVariant) {
    TestableResourceManager manager;
    std::vector<std::string> asked;
    manager.registerSchema(":", [&](const std::string& path) {
        asked.push_back(path);
        return path == GetParam().existing;
    });
    EXPECT_EQ(manager.getIconPath(":", "qml/images/icons/", "TrayIcon"), GetParam().expected);
    EXPECT_EQ(asked.size(), GetParam().calls);
}

// In the last row all three candidates are refused and the plain path still comes back: a missing
// icon yields a path, not an error.
INSTANTIATE_TEST_SUITE_P(
    Table, RVResourceManagerLookupTest,
    ::testing::Values(
        LookupCase{"Theme", ":/qml/images/icons/linux/universal/TrayIcon.ico",
                   ":/qml/images/icons/linux/universal/TrayIcon.ico", 1},
        LookupCase{"Platform", ":/qml/images/icons/linux/TrayIcon.ico", ":/qml/images/icons/linux/TrayIcon.ico", 2},
        LookupCase{"Plain", ":/qml/images/icons/TrayIcon.ico", ":/qml/images/icons/TrayIcon.ico", 3},
        LookupCase{"NoneExists", "", ":/qml/images/icons/TrayIcon.ico", 3}),
    [](const ::testing::TestParamInfo<LookupCase>& info) { return std::string(info.param.name); });

TEST(RVResourceManagerTest, WindowManagerChoosesTheThemeFolder) {
    TestableResourceManager manager;
    manager.registerSchema(":", [](const std::string&) { return true; });
    // The callback accepts everything, so the first candidate wins and shows the theme name as its
    // folder. "qml" has no trailing slash here, yet the result has one after it.
    manager.setWindowManager(rv::RVSharedPtr<rv::platform::desktops::RVIWindowManagerBase>(new OtherTheme()));
    EXPECT_EQ(manager.getResourcePath(":", "qml", "x.svg"), ":/qml/linux/dark/x.svg");
}

TEST(RVResourceManagerTest, MisuseThrows) {
    TestableResourceManager manager;
    manager.registerSchema(":", {});
    EXPECT_THROW(manager.getResourcePath(":", "a/", "f"), std::bad_function_call);
    // Registering the schema again replaces the empty callback; otherwise the next lookup would
    // end in bad_function_call again and not reach the null window manager.
    manager.registerSchema(":", [](const std::string&) { return false; });
    manager.setWindowManager(nullptr);
    EXPECT_THROW(manager.getResourcePath(":", "a/", "f"), rv::RVNullPointerException);
    // The process-wide one starts with the default desktop description.
    EXPECT_EQ(rv::RVResourceManager::instance().getResourcePath("x", "a/", "f"), "x/a/f");
}

}  // namespace
