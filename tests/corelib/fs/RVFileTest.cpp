/*
 * Checks file and folder operations, directory iterators, wildcard helpers and the tests for links
 * on a path against real temporary trees. Most tests build a small tree with the standard library,
 * call one operation and look at the disk again with the standard library, so that the result does
 * not rest on the code under test. Cases that depend on permissions or a file size limit run in a
 * child, which reports back through a number. Links to places outside the tree recur throughout,
 * to show what is followed and what is left alone.
 */
#include "corelib/fs/RVFile.h"

#include "corelib/RVException.h"
#include "corelib/fs/RVDirectoryIterator.h"
#include "tests/support/Files.h"
#include "tests/support/InChild.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace rv::fs {
namespace {

namespace stdfs = std::filesystem;
using brindle::test::readAll;
using brindle::test::TempDir;
using brindle::test::writeText;

using brindle::test::asUnprivileged;
using brindle::test::inChild;
using brindle::test::limitFileSize;

TEST(RVFileTest, PathTexts) {
    EXPECT_THROW(RVFile(""), RVInvalidArgumentException);
    EXPECT_EQ(RVFile("/").path(), "/");
    const RVFile dir("/tmp/x/");
    // The closing slash marks a folder path: path() drops it, rvpath() keeps it. For "/" alone,
    // path() keeps the slash, as there is nothing else left.
    EXPECT_EQ(dir.path(), "/tmp/x");
    EXPECT_EQ(dir.rvpath().toString(), "/tmp/x/");
}

TEST(RVFileTest, KindsOfEntries) {
    TempDir dir;
    writeText(dir.path() / "f", "12345");
    const RVFile missing(dir.str() + "missing");
    EXPECT_FALSE(missing.exists());
    EXPECT_TRUE(missing.isFile()) << "a missing path counts as a file";
    EXPECT_EQ(missing.getSize(), 0u);
    const RVFile file(dir.str() + "f");
    EXPECT_TRUE(file.isFile());
    EXPECT_FALSE(file.directoryExists());
    EXPECT_EQ(file.getSize(), 5u);
    EXPECT_TRUE(RVFile(dir.str()).directoryExists());
}

// Other tests write and delete files in parallel, so free space is compared within a margin.
TEST(RVFileTest, FreeSpaceIsWhatAUserMayWrite) {
    // 64 MiB, applied in both directions.
    constexpr uint64_t kMargin = 64u * 1024 * 1024;  // bytes other tests may write meanwhile
    TempDir dir;
    struct statvfs before {};
    struct statvfs after {};
    // Free space is read before and after the call under test, so that its result can be held
    // against the lower and the higher of the two readings.
    ASSERT_EQ(statvfs(dir.path().c_str(), &before), 0);
    const uint64_t usable = RVFile(dir.str()).getUsableFreeSpace();
    ASSERT_EQ(statvfs(dir.path().c_str(), &after), 0);
    // f_bavail counts the blocks an ordinary user may take and f_bfree also those reserved for
    // root. Both are in units of f_frsize, hence the multiplication.
    const uint64_t available = std::min<uint64_t>(before.f_bavail, after.f_bavail) * before.f_frsize;
    const uint64_t free = std::max<uint64_t>(before.f_bfree, after.f_bfree) * before.f_frsize;
    EXPECT_GE(usable + kMargin, available);
    EXPECT_LE(usable, std::max<uint64_t>(before.f_bavail, after.f_bavail) * before.f_frsize + kMargin);
    // The result may lie one margin above the available space, and the check adds another. Only a
    // reserve larger than two margins, 128 MiB, can therefore tell the two figures apart.
    if (free > available + 2 * kMargin) {
        EXPECT_LT(usable + kMargin, free) << "blocks reserved for root were counted";
    }
    EXPECT_EQ(RVFile(dir.str() + "missing/x").getUsableFreeSpace(), 0u);
}

TEST(RVFileTest, ModifiedDate) {
    TempDir dir;
    writeText(dir.path() / "f", "x");
    RVFile file(dir.str() + "f");
    std::tm when{};
    // tm_year counts from 1900 and tm_mon from 0, so this is 3 February 2001, 04:00.
    when.tm_year = 2001 - 1900;
    when.tm_mon = 1;
    when.tm_mday = 3;
    when.tm_hour = 4;
    ASSERT_TRUE(file.setModifiedDate(&when));
    std::tm read{};
    ASSERT_TRUE(file.getModifiedDate(&read));
    // Compared as seconds, because fields such as the weekday are not set in the first structure
    // and would differ in a direct comparison.
    EXPECT_EQ(timegm(&read), timegm(&when));

    RVFile directory(dir.str());
    // Both calls refuse a folder, although the path exists.
    EXPECT_FALSE(directory.getModifiedDate(&read));
    EXPECT_FALSE(directory.setModifiedDate(&when));
}

TEST(RVFileTest, MakeDirectories) {
    TempDir dir;
    RVFile existing(dir.str());
    EXPECT_FALSE(existing.mkdir());
    // Without a closing slash the last part counts as a file name, so mkdirs() makes a, b and c
    // but not "file".
    RVFile chain(dir.str() + "a/b/c/file");
    EXPECT_TRUE(chain.mkdirs());
    EXPECT_TRUE(stdfs::is_directory(dir.path() / "a/b/c"));
    EXPECT_FALSE(stdfs::exists(dir.path() / "a/b/c/file"));
    EXPECT_TRUE(chain.mkdirs()) << "a chain that exists is no failure";
    // The closing slash makes x a folder to be created as well, but a plain file stands where its
    // parent would have to be.
    RVFile blocked(dir.str() + "a/b/c/file/x/");
    writeText(dir.path() / "a/b/c/file", "");
    EXPECT_FALSE(blocked.mkdirs());
    EXPECT_TRUE(RVFile(dir.str() + "a/b/c/new").mkdirsIfNotExists());
}

TEST(RVFileTest, MakeFileIsExclusiveAndComplete) {
    TempDir dir;
    RVFile marker(dir.str() + "marker");
    ASSERT_TRUE(marker.mkfile(RVFile::RVFileAttributes(6), "account"));
    EXPECT_EQ(readAll(dir.path() / "marker"), "account");
    // A second call must fail and leave the first content alone, so the file can serve as a marker
    // that only one caller manages to create.
    EXPECT_FALSE(marker.mkfile(RVFile::RVFileAttributes(6), "other"));
    EXPECT_EQ(readAll(dir.path() / "marker"), "account");
}

TEST(RVFileTest, MakeFileThatCannotBeWrittenLeavesNothing) {
    TempDir dir;
    const std::string path = dir.str() + "big";
    // The size limit applies to a whole process, so it is set in a child and does not hamper the
    // other tests. The child returns 1 if mkfile() claims success, which makes 0 the wanted
    // result.
    const int status = inChild([&] {
        // The content is 64 KiB, so writing stops at 1 KiB with part of it already on disk. That
        // partial file must be gone afterwards.
        limitFileSize(1024);
        RVFile file(path);
        return file.mkfile(RVFile::ATTRIBUTE_NONE, std::string(64 * 1024, 'x')) ? 1 : 0;
    });
    EXPECT_EQ(status, 0) << "mkfile reported success";
    EXPECT_FALSE(stdfs::exists(path));
}

// ---- deleting trees --------------------------------------------------------------------------

TEST(RVFileRmdirTest, RefusesAFile) {
    TempDir dir;
    writeText(dir.path() / "f", "x");
    RVFile file(dir.str() + "f");
    EXPECT_FALSE(file.rmdir());
    EXPECT_TRUE(stdfs::exists(dir.path() / "f"));
}

TEST(RVFileRmdirTest, RemovesATree) {
    TempDir dir;
    stdfs::create_directories(dir.path() / "t/a/b/c");
    stdfs::create_directories(dir.path() / "t/empty");
    writeText(dir.path() / "t/f", "x");
    writeText(dir.path() / "t/a/b/c/g", "y");
    RVFile tree(dir.str() + "t/");
    EXPECT_TRUE(tree.rmdir());
    EXPECT_FALSE(stdfs::exists(dir.path() / "t"));
}

TEST(RVFileRmdirTest, LinksInsideAreRemovedNotFollowed) {
    TempDir dir;
    stdfs::create_directories(dir.path() / "outside/keep");
    writeText(dir.path() / "outside/keep/precious", "data");
    stdfs::create_directories(dir.path() / "t/sub");
    // Three kinds of link: to a folder outside, to the tree's own top, and to a file outside.
    // Following the first or the third would destroy data, and following the second would go in
    // circles.
    stdfs::create_directory_symlink(dir.path() / "outside", dir.path() / "t/out");
    stdfs::create_directory_symlink(dir.path() / "t", dir.path() / "t/sub/loop");
    stdfs::create_symlink(dir.path() / "outside/keep/precious", dir.path() / "t/file-link");
    RVFile tree(dir.str() + "t");
    EXPECT_TRUE(tree.rmdir());
    // symlink_status looks at the entry itself and does not follow it, so a link left behind would
    // be noticed even if its target were gone.
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(dir.path() / "t")));
    EXPECT_EQ(readAll(dir.path() / "outside/keep/precious"), "data");
}

TEST(RVFileRmdirTest, ALinkGivenAsTheTreeLosesOnlyTheLink) {
    TempDir dir;
    stdfs::create_directories(dir.path() / "outside");
    writeText(dir.path() / "outside/precious", "data");
    stdfs::create_directory_symlink(dir.path() / "outside", dir.path() / "link");
    // The closing slash matters: to the system "link/" means the folder behind the link. The link
    // has to be removed by its bare name.
    RVFile link(dir.str() + "link/");
    EXPECT_TRUE(link.rmdir());
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(dir.path() / "link")));
    EXPECT_EQ(readAll(dir.path() / "outside/precious"), "data");
}

TEST(RVFileRmdirTest, ReportsFailureWhileTheRootRemains) {
    TempDir dir;
    // Leaves 0755, so the unprivileged user can pass through the temporary folder to reach the
    // tree but cannot change what is directly in it.
    stdfs::permissions(dir.path(), stdfs::perms::all & ~stdfs::perms::others_write & ~stdfs::perms::group_write);
    stdfs::create_directories(dir.path() / "t/locked");
    stdfs::create_directories(dir.path() / "t/free");
    writeText(dir.path() / "t/locked/f", "x");
    writeText(dir.path() / "t/free/g", "x");
    // Read and enter, but no write for anyone. Deleting f needs write permission on the folder
    // that holds it, not on f itself.
    stdfs::permissions(dir.path() / "t/locked", stdfs::perms::owner_read | stdfs::perms::owner_exec |
                                                    stdfs::perms::group_read | stdfs::perms::group_exec |
                                                    stdfs::perms::others_read | stdfs::perms::others_exec);
    stdfs::permissions(dir.path() / "t", stdfs::perms::all);
    const std::string tree = dir.str() + "t";
    // Runs without privileges because root is not held back by permission bits. As above, 1 stands
    // for a claimed success.
    const int status = asUnprivileged([&] {
        RVFile file(tree);
        return file.rmdir() ? 1 : 0;
    });
    // Gives the owner write permission back so that the temporary tree can be deleted. This comes
    // before the checks.
    stdfs::permissions(dir.path() / "t/locked", stdfs::perms::owner_all, stdfs::perm_options::add);
    EXPECT_EQ(status, 0) << "rmdir reported success";
    EXPECT_TRUE(stdfs::exists(dir.path() / "t/locked/f"));
}

// ---- free names ------------------------------------------------------------------------------

struct FreeNameCase {
    const char* name;
    std::string file;
    std::string suffix;
    // Entries made beforehand. A closing slash makes a folder, the prefix "link:" a link to a
    // missing target, and the rest become files.
    std::vector<std::string> taken;
    std::string expected;
};

class RVFileFreeNameTest : public ::testing::TestWithParam<FreeNameCase> {};

TEST_P(RVFileFreeNameTest, FindsTheFirstFreeName) {
    const FreeNameCase& c = GetParam();
    TempDir dir;
    for (const std::string& name : c.taken) {
        // The prefix "link:" has five characters, so "link:a (1)" creates a link named "a (1)".
        // Its target does not exist, so a search that followed links would take the name for free.
        if (name.back() == '/')
            stdfs::create_directories(dir.path() / name);
        else if (name.rfind("link:", 0) == 0)
            stdfs::create_symlink(dir.path() / "nowhere", dir.path() / name.substr(5));
        else
            writeText(dir.path() / name, "x");
    }
    // The suffix goes before the extension, and a number follows if that name is taken too. In the
    // Counted case report.txt, the plain copy and copy (1) exist, which leaves "report (Local
    // Copy) (2).txt". A name that is free from the start comes back unchanged.
    EXPECT_EQ(RVFile(dir.str() + c.file).findNameWithSuffix(c.suffix).toString(), dir.str() + c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Names, RVFileFreeNameTest,
    ::testing::Values(FreeNameCase{"Missing", "a.txt", " (Local Copy)", {}, "a.txt"},
                      FreeNameCase{"First", "a.txt", " (Local Copy)", {"a.txt"}, "a (Local Copy).txt"},
                      FreeNameCase{"Counted",
                                   "report.txt",
                                   " (Local Copy)",
                                   {"report.txt", "report (Local Copy).txt", "report (Local Copy) (1).txt"},
                                   "report (Local Copy) (2).txt"},
                      FreeNameCase{"NoExtension", "README", " (Local Copy)", {"README"}, "README (Local Copy)"},
                      FreeNameCase{"EmptySuffix", "a.txt", "", {"a.txt"}, "a (1).txt"},
                      FreeNameCase{"DirectoryTakesTheName", "a.txt", "", {"a.txt", "a (1).txt/"}, "a (2).txt"},
                      FreeNameCase{"DanglingLinkTakesTheName", "a", "", {"a", "link:a (1)"}, "a (2)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RVFileTest, RenameDirWithSuffix) {
    TempDir dir;
    stdfs::create_directories(dir.path() / "X");
    // Unlike the search for a free file name above, this one passes over a plain file: only a
    // folder makes the name taken.
    writeText(dir.path() / "X (Old)", "a file does not take a directory name");
    EXPECT_EQ(RVFile(dir.str() + "X/").renameDirWithSuffix(" (Old)").toString(), dir.str() + "X (Old)");
    stdfs::remove(dir.path() / "X (Old)");
    stdfs::create_directories(dir.path() / "X (Old)");
    // X must still exist here, since a missing folder gets its own name back without a suffix. The
    // call before it therefore worked out a name and moved nothing.
    EXPECT_EQ(RVFile(dir.str() + "X").renameDirWithSuffix(" (Old)").toString(), dir.str() + "X (Old) (1)");
    EXPECT_EQ(RVFile(dir.str() + "missing").renameDirWithSuffix(" (Old)").toString(), dir.str() + "missing");
    // The root has no name to which a suffix could be added.
    EXPECT_THROW(RVFile("/").renameDirWithSuffix(" (Old)"), std::out_of_range);
}

// ---- iterators -------------------------------------------------------------------------------

TEST(RVDirectoryIteratorTest, ListsOneLevel) {
    TempDir dir;
    // A missing folder and an empty one both compare equal to the end iterator, so a loop over
    // either runs zero times and does not throw.
    EXPECT_EQ(RVDirectoryIterator(RVPath(dir.str() + "missing/")), RVDirectoryIterator());
    EXPECT_EQ(RVDirectoryIterator(RVPath(dir.str())), RVDirectoryIterator());
    writeText(dir.path() / "a", "");
    writeText(dir.path() / "b", "");
    // A set, because the system returns entries in no particular order.
    std::set<std::string> names;
    for (RVDirectoryIterator it(RVPath(dir.str())), end; it != end; ++it) {
        names.insert(it.path().getFileName());
        EXPECT_EQ(it->path(), dir.str() + it.path().getFileName());
    }
    EXPECT_EQ(names, (std::set<std::string>{"a", "b"}));
}

// Returns the paths in visiting order, relative to the root. The root must end in a slash: with
// "/tmp/x/" the entry "/tmp/x/b/g" becomes "b/g".
std::vector<std::string> walk(const std::string& root) {
    std::vector<std::string> seen;
    RVRecursiveDirectoryIterator it{RVPath(root)};
    const RVRecursiveDirectoryIterator end;
    // The guard ends the walk after 1000 entries, so an iterator caught in a loop of links makes a
    // test fail instead of hang.
    for (size_t guard = 0; it != end && guard < 1000; ++guard) {
        seen.push_back(it->path().substr(root.size()));
        it.next();
    }
    return seen;
}

TEST(RVRecursiveDirectoryIteratorTest, VisitsADirectoryBeforeItsContents) {
    TempDir dir;
    EXPECT_TRUE(walk(dir.str()).empty());
    stdfs::create_directories(dir.path() / "b");
    writeText(dir.path() / "f", "");
    writeText(dir.path() / "b/g", "");
    const std::vector<std::string> seen = walk(dir.str());
    ASSERT_EQ(seen.size(), 3u);
    const auto b = std::find(seen.begin(), seen.end(), "b");
    // Siblings may come in either order, so the test looks for b and demands only that b/g follows
    // directly. The checks against end() keep the lookups inside the vector.
    ASSERT_NE(b, seen.end());
    ASSERT_NE(b + 1, seen.end());
    EXPECT_EQ(*(b + 1), "b/g");
    EXPECT_NE(std::find(seen.begin(), seen.end(), "f"), seen.end());
}

TEST(RVRecursiveDirectoryIteratorTest, LinksAreVisitedNotEntered) {
    TempDir dir;
    stdfs::create_directories(dir.path() / "outside");
    writeText(dir.path() / "outside/x", "");
    stdfs::create_directories(dir.path() / "t/sub");
    // Entering this link would lead back to t and yield sub/loop/sub and so on. The expected list
    // has the link itself and nothing below it.
    stdfs::create_directory_symlink(dir.path() / "t", dir.path() / "t/sub/loop");
    stdfs::create_directory_symlink(dir.path() / "outside", dir.path() / "t/out");
    std::vector<std::string> seen = walk(dir.str() + "t/");
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"out", "sub", "sub/loop"}));
}

// ---- utilities -------------------------------------------------------------------------------

TEST(RVFileUtilitiesTest, Wildcards) {
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    };
    // A star stands for zero or more characters, a question mark for exactly one, and case counts.
    // In "a*b*c" against "axbyc" the first star takes x and the second y.
    const Case cases[] = {{"*", "anything", true}, {"*", "", true},        {"?", "", false},
                          {"a*", "a", true},       {"*.txt", "a.txt", true}, {"*.txt", ".txt", true},
                          {"a?c", "abc", true},    {"a?c", "ac", false},     {"a*b", "a", false},
                          {"a*b*c", "axbyc", true}, {"A*", "a", false}};
    for (const Case& c : cases)
        EXPECT_EQ(matchWildcard(c.pattern, c.name), c.matches) << c.pattern << " / " << c.name;
    EXPECT_TRUE(isWildcard("a*"));
    EXPECT_FALSE(isWildcard("a"));
}

TEST(RVFileUtilitiesTest, MoveWithWildcard) {
    TempDir dir;
    stdfs::create_directories(dir.path() / "d");
    stdfs::create_directories(dir.path() / "e");
    // No file matches yet, and moving nothing counts as success.
    EXPECT_TRUE(move(RVPath(dir.str() + "d/*.txt"), RVPath(dir.str() + "e/")));
    writeText(dir.path() / "d/a.txt", "");
    writeText(dir.path() / "d/b.txt", "");
    writeText(dir.path() / "d/c.doc", "");
    EXPECT_TRUE(move(RVPath(dir.str() + "d/*.txt"), RVPath(dir.str() + "e/")));
    EXPECT_TRUE(stdfs::exists(dir.path() / "e/a.txt"));
    EXPECT_TRUE(stdfs::exists(dir.path() / "e/b.txt"));
    EXPECT_TRUE(stdfs::exists(dir.path() / "d/c.doc"));
}

TEST(RVFileUtilitiesTest, RenameStaysInItsDirectory) {
    TempDir dir;
    stdfs::create_directories(dir.path() / "d");
    writeText(dir.path() / "d/a", "x");
    // The new name must be a plain name. One with a slash, or "..", would lead to another folder.
    for (const char* refused : {"../a", "x/y", "..", ""})
        EXPECT_FALSE(rename(RVPath(dir.str() + "d/a"), refused)) << refused;
    // A source written as a folder path is refused, even with a valid new name.
    EXPECT_FALSE(rename(RVPath(dir.str() + "d/"), "e"));
    EXPECT_TRUE(rename(RVPath(dir.str() + "d/a"), "b"));
    EXPECT_EQ(readAll(dir.path() / "d/b"), "x");
}

TEST(RVFileUtilitiesTest, LockNeverLocks) {
    // With or without a path behind it, lock() answers false and unlock() true, so a caller must
    // not expect to hold anything.
    RVFileLock none;
    EXPECT_FALSE(none.lock());
    EXPECT_TRUE(none.unlock());
    RVFileLock lock = RVFile("/tmp/x").getLock();
    EXPECT_FALSE(lock.lock());
    EXPECT_TRUE(lock.unlock());
}

TEST(RVFileTest, ReadPermissionAsUnprivilegedUser) {
    TempDir dir;
    // Others may enter the folder but not list it. The file can be reached by its name, so a
    // refusal comes from the file's own permissions.
    stdfs::permissions(dir.path(), stdfs::perms::owner_all | stdfs::perms::others_exec | stdfs::perms::group_exec);
    writeText(dir.path() / "secret", "x");
    // Even the owner has no read permission. Root could read the file all the same, hence the
    // unprivileged child.
    stdfs::permissions(dir.path() / "secret", stdfs::perms::owner_write);
    const std::string path = dir.str() + "secret";
    EXPECT_EQ(asUnprivileged([&] { return RVFile(path).canRead() ? 1 : 0; }), 0);
}

// A move that must never replace: what is at the destination stays, also a link or a folder.
TEST(RVFileMoveNoReplaceTest, MovesOnlyOntoAFreeName) {
    TempDir dir;
    const stdfs::path from = dir.path() / "a.txt";
    struct Case {
        const char* name;
        std::function<void(const stdfs::path&)> occupy;  // puts something at the destination, or nothing
        bool moved;
    };
    // The dangling link is the tricky case: a check that follows it finds nothing there and would
    // treat the name as free.
    const std::vector<Case> cases = {
        {"free", [](const stdfs::path&) {}, true},
        {"file", [](const stdfs::path& to) { brindle::test::writeText(to, "theirs"); }, false},
        {"folder", [](const stdfs::path& to) { stdfs::create_directory(to); }, false},
        {"dangling link", [](const stdfs::path& to) { stdfs::create_symlink("/nonexistent", to); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own destination, while the source is written anew because the first
        // case moves it away.
        const stdfs::path to = dir.path() / (std::string("b-") + c.name);
        brindle::test::writeText(from, "mine");
        c.occupy(to);
        // Cleared so that the EEXIST expected below must come from this call.
        errno = 0;
        EXPECT_EQ(moveNoReplace(RVPath(from.string()), RVPath(to.string())), c.moved);
        if (c.moved) {
            EXPECT_EQ(readAll(to), "mine");
            EXPECT_FALSE(stdfs::exists(from));
        } else {
            EXPECT_EQ(errno, EEXIST);
            EXPECT_EQ(readAll(from), "mine");
            // is_regular_file follows links, so links are excluded explicitly. This leaves the one
            // case that put a file with known content there.
            if (stdfs::is_regular_file(to) && !stdfs::is_symlink(to)) {
                EXPECT_EQ(readAll(to), "theirs");
            }
        }
    }
}

TEST(RVFileMoveNoReplaceTest, MovesAFolderGivenAsAFolderPath) {
    TempDir dir;
    stdfs::create_directory(dir.path() / "docs");
    brindle::test::writeText(dir.path() / "docs" / "x", "x");
    // The source may end in a slash, but the destination must not, as the second call shows.
    ASSERT_TRUE(moveNoReplace(RVPath((dir.path() / "docs").string() + "/"), RVPath((dir.path() / "kept").string())));
    EXPECT_EQ(readAll(dir.path() / "kept" / "x"), "x");
    EXPECT_FALSE(moveNoReplace(RVPath((dir.path() / "kept").string()), RVPath(dir.path().string() + "/")))
        << "a folder path is no destination name";
}

TEST(RVFileFoldersBelowAreRealTest, RefusesALinkOnTheWay) {
    TempDir dir;
    TempDir outside;
    const RVPath root = RVPath(dir.path().string() + "/");
    stdfs::create_directories(dir.path() / "real" / "deeper");
    stdfs::create_directory_symlink(outside.path(), dir.path() / "link");
    struct Case {
        const char* relative;
        bool real;
    };
    // The folders between root and entry must exist and be real ones, so a missing folder gives
    // false just as a link does. The last name is not examined, which is why "link" alone passes.
    for (const Case& c : std::vector<Case>{{"top.txt", true},
                                           {"real/deeper/x.txt", true},
                                           {"real/missing/x.txt", false},
                                           {"link/x.txt", false},
                                           {"link", true}}) {  // its own name is the caller's business
        SCOPED_TRACE(c.relative);
        EXPECT_EQ(foldersBelowAreReal(root, RVPath::joinInside(root, c.relative)), c.real);
    }
    EXPECT_FALSE(foldersBelowAreReal(root, RVPath("/etc/passwd"))) << "not below root";
}

TEST(RVFileNoLinkOnTheWayTest, RefusesOnlyALinkOnTheWay) {
    TempDir dir;
    TempDir outside;
    const RVPath root = RVPath(dir.path().string() + "/");
    stdfs::create_directories(dir.path() / "real" / "deeper");
    writeText(dir.path() / "file.txt", "x");
    stdfs::create_directory_symlink(outside.path(), dir.path() / "link");
    stdfs::create_directory_symlink(outside.path(), dir.path() / "real" / "inner-link");
    struct Case {
        const char* relative;
        bool noLink;
    };
    // Here only a link counts against the path, and the check ends at the first part that is
    // missing or is no folder. That is why real/missing/x.txt passes, although
    // foldersBelowAreReal() refuses it.
    for (const Case& c : std::vector<Case>{{"top.txt", true},
                                           {"real/deeper/x.txt", true},
                                           {"real/missing/x.txt", true},   // a download makes it
                                           {"missing/link/x.txt", true},   // nothing is below a missing folder
                                           {"file.txt/below/x.txt", true},  // nor below a file
                                           {"link/x.txt", false},
                                           {"real/inner-link/x.txt", false},
                                           {"link", true}}) {  // its own name is the caller's business
        SCOPED_TRACE(c.relative);
        EXPECT_EQ(noLinkOnTheWay(root, RVPath::joinInside(root, c.relative)), c.noLink);
    }
    EXPECT_FALSE(noLinkOnTheWay(root, RVPath("/etc/passwd"))) << "not below root";
}

// A root holding a real folder, a file and a link to a folder outside it.
class RVFileWayTest : public ::testing::Test {
protected:
    void SetUp() override {
        stdfs::create_directories(dir.path() / "real");
        writeText(dir.path() / "file.txt", "x");
        stdfs::create_directory_symlink(outside.path(), dir.path() / "link");
    }
    RVPath inside(const std::string& relative) const { return RVPath::joinInside(root, relative); }

    TempDir dir;
    TempDir outside;
    // Built from dir, so it must be declared after it.
    const RVPath root = RVPath(dir.path().string() + "/");
};

// What keeps an entry from being made below the root, told by its real cause: a name or a path too
// long is no symbolic link.
TEST_F(RVFileWayTest, CannotCreateBelowGivesTheRealCause) {
    std::string deep;
    // Thirty names of 200 characters, each with a slash, make 6030 characters. Every name fits the
    // usual limit of 255, but the whole exceeds the 4096 that Linux allows for a path. The letters
    // run from 'a' to '~' and so include no slash.
    for (int level = 0; level < 30; ++level)
        deep += std::string(200, static_cast<char>('a' + level)) + "/";
    struct Case {
        std::string relative;
        int error;
        const char* text;
    };
    // The cases sit on both sides of the 255 limit for one name: 251 characters plus ".txt" just
    // fit, while 256 plus ".txt" make 260. The limit applies to a folder on the way as well, as
    // the 300 characters show.
    for (const Case& c : std::vector<Case>{
             {"real/x.txt", 0, nullptr},
             {"real/missing/x.txt", 0, nullptr},  // made on the way
             {"file.txt/x.txt", 0, nullptr},      // the maker reports the file in its way
             {"link/x.txt", ELOOP, "a folder on its way is a symbolic link"},
             {"real/" + std::string(256, 'S') + ".txt", ENAMETOOLONG, "File name too long"},
             {"real/" + std::string(251, 'K') + ".txt", 0, nullptr},
             {std::string(300, 'F') + "/x.txt", ENAMETOOLONG, "File name too long"},
             {deep + "x.txt", ENAMETOOLONG, "File name too long"}}) {
        // Cut to 40 characters to keep the failure message readable.
        SCOPED_TRACE(c.relative.substr(0, 40));
        const int error = cannotCreateBelow(root, inside(c.relative));
        EXPECT_EQ(error, c.error);
        // Cases without an error have no text to compare.
        if (c.text) {
            EXPECT_EQ(wayErrorText(error), c.text);
        }
    }
}

TEST_F(RVFileWayTest, WayBelowErrorTellsAGoneFolderFromALink) {
    EXPECT_EQ(wayBelowError(root, inside("real/x.txt")), 0);
    // Unlike cannotCreateBelow(), which accepts a missing folder because it can still be made,
    // this check expects the way to exist already.
    EXPECT_EQ(wayBelowError(root, inside("gone/x.txt")), ENOENT);
    EXPECT_EQ(wayErrorText(ENOENT), "a folder on its way is gone");
    EXPECT_EQ(wayBelowError(root, inside("link/x.txt")), ELOOP);
    // The file in the way has an error of its own here, while cannotCreateBelow() returns 0 for
    // the same path.
    EXPECT_EQ(wayBelowError(root, inside("file.txt/x.txt")), ENOTDIR);
    EXPECT_EQ(wayBelowError(root, RVPath("/etc/passwd")), EXDEV) << "not below root";
}

}  // namespace
}  // namespace rv::fs
