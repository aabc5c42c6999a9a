// Copying outside files into the sync folder, on real folders in a temporary directory: the sync
// folder is "sync" there, and each case builds its tree, copies, and looks at what is on the disk.
// Links are real symbolic links: to the sync folder, to a parent, to a folder's own parent, out of
// what was dropped and on the way to the target.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <QStringList>

#include "main/src/AppDelegate.h"
#include "tests/support/Files.h"
#include "tests/support/StdoutCapture.h"
#include "tests/support/TempDir.h"

namespace {

namespace stdfs = std::filesystem;

struct Entry {
    const char* path;              // below the temporary directory; a trailing "/" makes a folder
    const char* linkTo = nullptr;  // a symbolic link instead: "@x" to the temporary directory's x,
                                   // anything else as it stands (relative to the link's folder)
};

struct CopyCase {
    const char* name;
    std::vector<Entry> tree;
    std::vector<const char*> sources;  // below the temporary directory
    const char* target;
    int copied;
    // The warning, "{tmp}" for the temporary directory's canonical path; "" for none.
    const char* warning;
    // Below the temporary directory: "x" is there, "!x" is not, "@x" is still a symbolic link,
    // "x=text" holds the text.
    std::vector<const char*> after;
};

const CopyCase kCases[] = {
    {"FolderWithThreeFilesAndAnEmptySubfolder",
     {{"sync/Docs/"}, {"drop/a"}, {"drop/b"}, {"drop/.hidden"}, {"drop/empty/"}},
     {"drop"}, "Docs", 3, "",
     {"sync/Docs/drop/a=drop/a", "sync/Docs/drop/b", "sync/Docs/drop/.hidden", "sync/Docs/drop/empty/"}},
    {"FileAlreadyThereStays",
     {{"sync/Docs/"}, {"sync/Docs/a"}, {"a"}},
     {"a"}, "Docs", 0, "",
     {"sync/Docs/a=sync/Docs/a"}},
    {"SyncFolderItselfOntoOneOfItsFolders",
     {{"sync/Docs/"}, {"sync/top"}},
     {"sync"}, "Docs", 0, "Cannot copy source to subfolder [{tmp}/sync/ -> {tmp}/sync/Docs/]",
     {"!sync/Docs/sync", "!sync/Docs/top"}},
    {"ParentOfTheSyncFolder",
     {{"sync/Docs/"}},
     {""}, "Docs", 0, "Cannot copy source to subfolder [{tmp}/ -> {tmp}/sync/Docs/]",
     {"!sync/Docs/sync"}},
    {"FileOfTheTargetItself",
     {{"sync/Docs/a"}},
     {"sync/Docs/a"}, "Docs", 0, "Cannot copy source to subfolder [{tmp}/sync/Docs/a/ -> {tmp}/sync/Docs/]",
     {"sync/Docs/a=sync/Docs/a"}},
    {"EmptyTargetIsTheTopLevel",
     {{"sync/"}, {"a"}},
     {"a"}, "", 1, "",
     {"sync/a=a"}},
    {"LinkToTheSyncFolderOntoAFolder",
     {{"sync/Docs/"}, {"lnk", "@sync"}},
     {"lnk"}, "Docs", 0, "Cannot copy source to subfolder [{tmp}/sync/ -> {tmp}/sync/Docs/]",
     {"!sync/Docs/lnk", "!sync/Docs/sync"}},
    {"LinkToAParentOntoAFolder",
     {{"sync/Docs/"}, {"deep/up", "@"}},
     {"deep/up"}, "Docs", 0, "Cannot copy source to subfolder [{tmp}/ -> {tmp}/sync/Docs/]",
     {"!sync/Docs/up"}},
    {"DroppedLinkToAFolderCopiesTheFolder",
     {{"sync/Docs/"}, {"real/a"}, {"lnk", "@real"}},
     {"lnk"}, "Docs", 1, "",
     {"sync/Docs/real/a=real/a"}},
    {"FolderHoldingALinkToItsOwnParentCopiesOnce",
     {{"sync/Docs/"}, {"drop/a"}, {"drop/sub/b"}, {"drop/sub/loop", ".."}},
     {"drop"}, "Docs", 2, "",
     {"sync/Docs/drop/a", "sync/Docs/drop/sub/b", "!sync/Docs/drop/sub/loop"}},
    {"LinkInsideToTheSyncFolderIsSkipped",
     {{"sync/Docs/"}, {"drop/a"}, {"drop/home", "@sync"}},
     {"drop"}, "Docs", 1, "",
     {"sync/Docs/drop/a", "!sync/Docs/drop/home"}},
    {"DropOnTheParentRow",
     {{"sync/Docs/Sub/"}, {"a"}},
     {"a"}, "Docs/Sub/../", 1, "",
     {"sync/Docs/a=a", "!sync/Docs/Sub/a"}},
    {"ParentRowAboveTheSyncFolderCopiesNothing",
     {{"sync/"}, {"a"}},
     {"a"}, "../", 0, "",
     {"!a.copy", "!sync/a"}},
    {"TargetThroughALinkCopiesNothing",
     {{"sync/"}, {"elsewhere/"}, {"sync/Out", "@elsewhere"}, {"a"}},
     {"a"}, "Out", 0, "",
     {"!elsewhere/a"}},
    {"WarningEndsTheListLaterSourcesUntouched",
     {{"sync/Docs/"}, {"a"}, {"b"}},
     {"a", "sync", "b"}, "Docs", 1, "Cannot copy source to subfolder [{tmp}/sync/ -> {tmp}/sync/Docs/]",
     {"sync/Docs/a", "!sync/Docs/b"}},
    {"LinkWithoutTargetAtTheNameIsTaken",
     {{"sync/Docs/"}, {"a"}, {"sync/Docs/a", "@nowhere"}},
     {"a"}, "Docs", 0, "",
     {"@sync/Docs/a", "!nowhere"}},
    {"MissingSourceIsSkipped",
     {{"sync/Docs/"}, {"a"}, {"dangling", "@nothing"}},
     {"nothing", "dangling", "a"}, "Docs", 1, "",
     {"sync/Docs/a", "!sync/Docs/dangling"}},
};

class AppDelegateCopy : public ::testing::TestWithParam<CopyCase> {
protected:
    void build(const std::vector<Entry>& tree) {
        for (const Entry& entry : tree) {
            const std::string path = entry.path;
            const stdfs::path at = dir.path() / path;
            stdfs::create_directories(at.parent_path());
            if (entry.linkTo != nullptr) {
                const std::string to = entry.linkTo;
                stdfs::create_symlink(to.rfind('@', 0) == 0 ? (dir.path() / to.substr(1)).string() : to, at);
            } else if (path.back() == '/') {
                stdfs::create_directories(at);
            } else {
                brindle::test::writeText(at, path);
            }
        }
    }

    brindle::test::TempDir dir;
};

TEST_P(AppDelegateCopy, CopiesIntoTheSyncFolder) {
    const CopyCase& row = GetParam();
    build(row.tree);
    QStringList sources;
    for (const char* source : row.sources)
        sources.append(QString::fromStdString((dir.path() / source).string()));
    const std::string sync = (dir.path() / "sync").string();

    const AppDelegate::CopyResult result =
        AppDelegate::copyIntoSync(sources, QString::fromUtf8(row.target), QString::fromStdString(sync));

    EXPECT_EQ(result.copied, row.copied);
    std::string warning = row.warning;
    const std::string tmp = stdfs::canonical(dir.path()).string();
    for (size_t at; (at = warning.find("{tmp}")) != std::string::npos;)
        warning.replace(at, 5, tmp);
    EXPECT_EQ(result.warning.toStdString(), warning);
    for (const std::string check : row.after) {
        if (check[0] == '!') {
            EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(dir.path() / check.substr(1)))) << check;
            continue;
        }
        if (check[0] == '@') {
            EXPECT_TRUE(stdfs::is_symlink(stdfs::symlink_status(dir.path() / check.substr(1)))) << check;
            continue;
        }
        const size_t equals = check.find('=');
        const stdfs::path path = dir.path() / check.substr(0, equals);
        ASSERT_TRUE(stdfs::exists(stdfs::symlink_status(path))) << check;
        EXPECT_FALSE(stdfs::is_symlink(stdfs::symlink_status(path))) << check;
        if (equals != std::string::npos) {
            EXPECT_EQ(brindle::test::readAll(path), check.substr(equals + 1)) << check;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, AppDelegateCopy, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A file not copied is said in the log, and why: one kept on purpose apart from one that failed.
TEST(AppDelegateCopyLog, AFileNotCopiedIsLoggedWithItsReason) {
    brindle::test::TempDir dir;
    brindle::test::writeText(dir.path() / "a", "new");
    brindle::test::writeText(dir.path() / "there", "old");
    brindle::test::writeText(dir.path() / "plain", "a file, not a folder");
    stdfs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");
    const QString source = QString::fromStdString((dir.path() / "a").string());
    struct {
        const char* destination;
        const char* logged;
    } const rows[] = {
        {"there", "Not copied, "},
        // A link whose target is missing holds the name as a file does.
        {"dangling", "Not copied, "},
        {"plain/a", "Not copied: "},
    };
    for (const auto& row : rows) {
        const std::string destination = (dir.path() / row.destination).string();
        brindle::test::StdoutCapture capture;
        EXPECT_EQ(AppDelegate::copyFilesRecursively(source, QString::fromStdString(destination)), 0) << row.destination;
        const std::string log = capture.finish();
        EXPECT_NE(log.find(row.logged + destination), std::string::npos) << row.destination << ": " << log;
    }
    EXPECT_EQ(brindle::test::readAll(dir.path() / "there"), "old");
    EXPECT_TRUE(stdfs::is_symlink(stdfs::symlink_status(dir.path() / "dangling")));
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(dir.path() / "nowhere")));
}

}  // namespace
