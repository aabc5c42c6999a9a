// The crash manager without a crash library: its folder is made where it is asked for (a relative
// one in the application folder), a folder that cannot be made is reported, and no dump is written.
#include <gtest/gtest.h>

#include <filesystem>

#include <QString>
#include <QtGlobal>

#include "main/src/RVBreakpad.h"
#include "tests/support/Files.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

namespace {

namespace stdfs = std::filesystem;

// Qt takes a plain function as its message handler, with no room for a context pointer, so the
// text passes to the tests through this global. It holds just the latest message, whatever its
// severity; SetUp empties it, so an empty string means nothing was logged since.
QString lastDebugMessage;

void recordMessage(QtMsgType, const QMessageLogContext&, const QString& message) { lastDebugMessage = message; }

class RVBreakpadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before a test builds its RVBreakpad, so that a relative dump folder resolves below
        // the temporary directory.
        variables.set("XDG_CONFIG_HOME", dir.str() + "config");
        // A regular file in the place of a parent folder: creating "file/dumps" fails whatever the
        // user's permissions.
        brindle::test::writeText(dir.path() / "file", "not a folder");
        lastDebugMessage.clear();
        previous = qInstallMessageHandler(recordMessage);
    }
    // The handler is process-wide; left installed, it would go on swallowing the messages of later
    // tests.
    void TearDown() override { qInstallMessageHandler(previous); }

    brindle::test::TempDir dir;
    brindle::test::ScopedEnv variables;
    QtMessageHandler previous = nullptr;
};

TEST_F(RVBreakpadTest, RelativeFolderLiesInTheApplicationFolder) {
    rv::RVBreakpad crashes;
    crashes.setCrashReporter(QStringLiteral("/usr/lib/reporter"), QStringLiteral("dumps"),
                             QStringLiteral("https://crash.invalid/upload"));
    const stdfs::path expected = dir.path() / "config" / "Kestrix" / "Brindle" / "dumps";
    EXPECT_TRUE(stdfs::is_directory(expected));
    EXPECT_EQ(crashes.getDumpPath().toStdString(), expected.string());
    EXPECT_EQ(crashes.getReporterPath(), QStringLiteral("/usr/lib/reporter"));
    EXPECT_EQ(crashes.getUploadUrl(), QStringLiteral("https://crash.invalid/upload"));
    EXPECT_TRUE(lastDebugMessage.isEmpty());

    // 0 goes with the empty folder checked next: nothing was written.
    EXPECT_EQ(crashes.createMinidump(), 0);
    EXPECT_TRUE(stdfs::is_empty(expected));
}

TEST_F(RVBreakpadTest, AbsoluteFolderIsMadeWithItsParents) {
    rv::RVBreakpad crashes;
    // Neither "a" nor "b" exists yet, so one call has to create both levels.
    const stdfs::path folder = dir.path() / "a" / "b";
    EXPECT_TRUE(crashes.setDumpPath(QString::fromStdString(folder.string())));
    EXPECT_TRUE(stdfs::is_directory(folder));
}

TEST_F(RVBreakpadTest, FolderThatCannotBeMadeIsReported) {
    rv::RVBreakpad crashes;
    const stdfs::path below = dir.path() / "file" / "dumps";
    EXPECT_FALSE(crashes.setDumpPath(QString::fromStdString(below.string())));
    // Compares the whole text of the last message, so another message logged after it would fail
    // this.
    EXPECT_EQ(lastDebugMessage.toStdString(), "Failed to set dump path which not exists: " + below.string());
}

}  // namespace
