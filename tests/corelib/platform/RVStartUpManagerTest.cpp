/*
 * Checks that registering for autostart copies the installed desktop entry into the user's
 * autostart folder and that unregistering removes the copy. The fixture points HOME at a temporary
 * folder and passes a temporary applications folder as the source. Each test first prepares those
 * folders, then calls the static manager functions and looks at the result on disk.
 */
#include "corelib/platform/RVStartUpManager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

namespace {

using rv::platform::RVStartUpManager;
namespace stdfs = std::filesystem;

class RVStartUpManagerTest : public ::testing::Test {
protected:
    // Leaves out .config on purpose: a test that expects the entry to be written creates it first,
    // and its absence is a case of its own.
    void SetUp() override {
        stdfs::create_directories(home());
        stdfs::create_directories(installed());
        env.set("HOME", home().string());
    }

    stdfs::path home() const { return dir.path() / "home"; }
    stdfs::path installed() const { return dir.path() / "share" / "applications"; }
    // The file is named after the installed desktop entry, not after the application name
    // "Brindle" that the tests pass.
    stdfs::path target() const { return home() / ".config" / "autostart" / "kestrixbr.desktop"; }
    rv::fs::RVPath installedDir() const { return rv::fs::RVPath(installed().string() + "/"); }

    // The stream is a temporary, so the file is flushed and closed when the statement ends, before
    // the manager reads it. Opening truncates, so a second call replaces the content.
    void install(const std::string& content) const { std::ofstream(installed() / "kestrixbr.desktop") << content; }
    static std::string read(const stdfs::path& file) {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    brindle::test::TempDir dir;
    brindle::test::ScopedEnv env;
};

TEST_F(RVStartUpManagerTest, WritesReplacesAndRemovesTheEntry) {
    stdfs::create_directories(home() / ".config");
    install("[Desktop Entry]\nName=Brindle\n");
    ASSERT_TRUE(RVStartUpManager::registerApplication("Brindle", true, installedDir()));
    EXPECT_EQ(read(target()), "[Desktop Entry]\nName=Brindle\n");

    install("[Desktop Entry]\nName=Brindle 2\n");
    ASSERT_TRUE(RVStartUpManager::registerApplication("Brindle", true, installedDir()));
    EXPECT_EQ(read(target()), "[Desktop Entry]\nName=Brindle 2\n");
    EXPECT_FALSE(RVStartUpManager::isApplicationRegistred("Brindle"));

    ASSERT_TRUE(RVStartUpManager::unregisterApplication("Brindle"));
    EXPECT_FALSE(stdfs::exists(target()));
    // Only the entry goes; the autostart folder stays, as other programs may keep entries there.
    EXPECT_TRUE(stdfs::is_directory(target().parent_path()));
    // Nothing left to remove is no failure.
    EXPECT_TRUE(RVStartUpManager::unregisterApplication("Brindle"));
}

TEST_F(RVStartUpManagerTest, NoConfigFolderCreatesNothing) {
    install("[Desktop Entry]\n");
    // Success although nothing is written: a missing .config means there is nothing to do, not a
    // failure.
    EXPECT_TRUE(RVStartUpManager::registerApplication("Brindle", true, installedDir()));
    EXPECT_FALSE(stdfs::exists(home() / ".config"));
    EXPECT_TRUE(RVStartUpManager::unregisterApplication("Brindle"));
}

TEST_F(RVStartUpManagerTest, NotInstalledCreatesNothing) {
    stdfs::create_directories(home() / ".config");
    EXPECT_TRUE(RVStartUpManager::registerApplication("Brindle", true, installedDir()));
    // Without an installed entry to copy, not even the autostart folder is left behind.
    EXPECT_FALSE(stdfs::exists(target().parent_path()));
}

TEST_F(RVStartUpManagerTest, FailedWriteIsReported) {
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    stdfs::create_directories(home() / ".config" / "autostart");
    install("[Desktop Entry]\n");
    // Read and execute allow listing and entering the folder but not creating files in it, so the
    // copy must fail.
    stdfs::permissions(home() / ".config" / "autostart", stdfs::perms::owner_read | stdfs::perms::owner_exec);
    EXPECT_FALSE(RVStartUpManager::registerApplication("Brindle", true, installedDir()));
    EXPECT_FALSE(stdfs::exists(target()));
}

}  // namespace
