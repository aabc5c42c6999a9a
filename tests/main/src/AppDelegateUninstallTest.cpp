// A start with "-uninstall", run in this process in temporary folders, its question answered by a
// timer that clicks a button of the box as a user would; and the autostart entry that applying the
// settings writes or removes, from the desktop entry of the install `make run` makes.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include "core/src/KXSettings.h"
#include "main/src/AppDelegate.h"
#include "tests/main/src/ProgramFolders.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Files.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

namespace {

namespace stdfs = std::filesystem;

// Far beyond what a loaded machine needs; a run whose box never came ends with this code.
constexpr int kNoQuestionMs = 120000;
constexpr int kNoQuestionCode = 77;

struct UninstallCase {
    const char* name;
    QMessageBox::StandardButton answer;
    int exitCode;
    bool appFolderGone;
    bool autostartGone;
    bool programFilesGone;  // the marker and the cache folder in the sync folder
};

const UninstallCase kUninstallCases[] = {
    {"Yes", QMessageBox::Yes, 0, true, true, true},
    {"No", QMessageBox::No, 0, false, true, false},
    {"Cancel", QMessageBox::Cancel, 1, false, false, false},
};

class AppDelegateUninstall : public ::testing::TestWithParam<UninstallCase>, protected brindle::test::ProgramFolders {
protected:
    void TearDown() override { AppDelegate::setEventLoopHookForTesting(nullptr); }
};

TEST_P(AppDelegateUninstall, AnsweredQuestion) {
    const UninstallCase& row = GetParam();
    writeAccount("https://127.0.0.1:1/", "alice@x.org", "secret");
    const stdfs::path sync = dir.path() / "sync";
    const stdfs::path home = dir.path() / "home";
    for (const stdfs::path& folder : {sync / ".kestrix.cache", sync / "Docs", home / "elsewhere", home / ".config" / "autostart"})
        stdfs::create_directories(folder);
    brindle::test::writeText(sync / ".kestrix", "{}");
    brindle::test::writeText(sync / ".kestrix.cache" / "part", "half a download");
    brindle::test::writeText(sync / "report.txt", "not uploaded yet");
    brindle::test::writeText(sync / "Docs" / ".hidden", "mine");
    brindle::test::writeText(home / "elsewhere" / "keep", "mine too");
    stdfs::create_symlink(home / "elsewhere", sync / "link");
    const stdfs::path entry = home / ".config" / "autostart" / "kestrixbr.desktop";
    brindle::test::writeText(entry, "[Desktop Entry]\n");

    std::string question;
    AppDelegate::setEventLoopHookForTesting([&](AppDelegate&) {
        auto* look = new QTimer(QCoreApplication::instance());
        QObject::connect(look, &QTimer::timeout, [&question, look, &row] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || !box->isVisible())
                return;
            look->stop();
            question = box->text().toStdString();
            box->button(row.answer)->click();
        });
        look->start(20);
        QTimer::singleShot(kNoQuestionMs, QCoreApplication::instance(), [] { QCoreApplication::exit(kNoQuestionCode); });
    });
    char program[] = "kestrixbr";
    char uninstall[] = "-uninstall";
    char* argv[] = {program, uninstall, nullptr};
    EXPECT_EQ(AppDelegate::processEntry(2, argv), row.exitCode);

    EXPECT_NE(question.find(sync.string()), std::string::npos) << question;
    EXPECT_NE(question.find("stay"), std::string::npos) << question;
    EXPECT_EQ(!stdfs::exists(appFolder), row.appFolderGone);
    EXPECT_EQ(!stdfs::exists(entry), row.autostartGone);
    EXPECT_EQ(!stdfs::exists(sync / ".kestrix"), row.programFilesGone);
    EXPECT_EQ(!stdfs::exists(sync / ".kestrix.cache"), row.programFilesGone);
    // Whatever the answer, every file of the user stays.
    EXPECT_EQ(brindle::test::readAll(sync / "report.txt"), "not uploaded yet");
    EXPECT_EQ(brindle::test::readAll(sync / "Docs" / ".hidden"), "mine");
    EXPECT_EQ(brindle::test::readAll(sync / "link" / "keep"), "mine too");
}

INSTANTIATE_TEST_SUITE_P(Table, AppDelegateUninstall, ::testing::ValuesIn(kUninstallCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A link in place of the cache folder goes, and what it points to stays.
TEST(AppDelegateUninstallLinks, CacheFolderLinkIsRemovedNotFollowed) {
    brindle::test::ProgramFolders folders;
    folders.writeAccount("https://127.0.0.1:1/", "alice@x.org", "secret");
    const stdfs::path sync = folders.dir.path() / "sync";
    stdfs::create_directories(folders.dir.path() / "outside");
    brindle::test::writeText(folders.dir.path() / "outside" / "keep", "mine");
    stdfs::create_symlink(folders.dir.path() / "outside", sync / ".kestrix.cache");
    AppDelegate::setEventLoopHookForTesting([](AppDelegate&) {
        auto* look = new QTimer(QCoreApplication::instance());
        QObject::connect(look, &QTimer::timeout, [look] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || !box->isVisible())
                return;
            look->stop();
            box->button(QMessageBox::Yes)->click();
        });
        look->start(20);
        QTimer::singleShot(kNoQuestionMs, QCoreApplication::instance(), [] { QCoreApplication::exit(kNoQuestionCode); });
    });
    char program[] = "kestrixbr";
    char uninstall[] = "-uninstall";
    char* argv[] = {program, uninstall, nullptr};
    EXPECT_EQ(AppDelegate::processEntry(2, argv), 0);
    AppDelegate::setEventLoopHookForTesting(nullptr);
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(sync / ".kestrix.cache")));
    EXPECT_EQ(brindle::test::readAll(folders.dir.path() / "outside" / "keep"), "mine");
}

// Applying the settings under a temporary home: "startup" on writes the entry of this install (the
// one `make run` installs below the build's prefix), anything else removes it.
class AppDelegateStartUp : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string prefix = BRINDLE_INSTALL_PREFIX;
        const std::string build = BRINDLE_BUILD_DIR;
        if (prefix.compare(0, build.size() + 1, build + "/") != 0)
            GTEST_SKIP() << "this build installs into " << prefix << ", outside its tree";
        brindle::test::ChildProcess install({BRINDLE_CMAKE, "--install", build, "--component", "program"});
        while (!install.readLine(std::chrono::seconds(300)).empty()) {
        }
        ASSERT_EQ(install.wait(), 0);
        installedEntry = stdfs::path(prefix) / "share" / "applications" / "kestrixbr.desktop";
        ASSERT_TRUE(stdfs::exists(installedEntry));
        stdfs::create_directories(dir.path() / ".config");
        variables.set("HOME", dir.str());
    }

    // The settings as the drawer hands them over. (Read from a file, a missing "startup" is
    // already the reader's default, true.)
    static kx::KXSettings settingsWith(const std::optional<bool> startup) {
        kx::KXSettings settings;
        if (startup)
            settings.setValue(kx::KXSettings::kCommon, "startup", *startup);
        return settings;
    }

    brindle::test::TempDir dir;
    brindle::test::ScopedEnv variables;
    stdfs::path installedEntry;
};

TEST_F(AppDelegateStartUp, StartupOnWritesTheInstallsEntryOtherwiseItGoes) {
    const stdfs::path entry = dir.path() / ".config" / "autostart" / "kestrixbr.desktop";
    AppDelegate::onSettingsChanged(settingsWith(true));
    ASSERT_TRUE(stdfs::exists(entry));
    EXPECT_EQ(brindle::test::readAll(entry), brindle::test::readAll(installedEntry));

    AppDelegate::onSettingsChanged(settingsWith(std::nullopt));
    EXPECT_FALSE(stdfs::exists(entry));

    AppDelegate::onSettingsChanged(settingsWith(true));
    ASSERT_TRUE(stdfs::exists(entry));
    AppDelegate::onSettingsChanged(settingsWith(false));
    EXPECT_FALSE(stdfs::exists(entry));

    // A value of another type counts as off.
    AppDelegate::onSettingsChanged(settingsWith(true));
    ASSERT_TRUE(stdfs::exists(entry));
    kx::KXSettings text;
    text.setValue(kx::KXSettings::kCommon, "startup", "true");
    AppDelegate::onSettingsChanged(text);
    EXPECT_FALSE(stdfs::exists(entry));
}

}  // namespace
