/*
 * Pins down, with GoogleTest, how RVPath parses, prints, edits and joins path texts, how it finds
 * standard directories, and how it moves and copies files on disk. The value tests feed a text in
 * and compare the printed form, with joined() making lists of parts comparable as one string.
 * Tables drive the parser, the checked join and the copy modes, so a new case there is a new row.
 * Tests that change the environment or the umask put the old values back, because later tests
 * share the process. The disk tests each work in a temporary directory of their own and inspect
 * the files left there.
 */
#include "corelib/fs/RVPath.h"

#include "corelib/RVException.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace rv::fs {
namespace {

using brindle::test::readAll;
using brindle::test::TempDir;
using brindle::test::writeText;

// The brackets keep the borders between parts and show empty ones: {"a", "b"} gives "[a][b]", one
// empty part gives "[]", and an empty list gives "".
std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts)
        text += "[" + part + "]";
    return text;
}

// ---- unix parser ----------------------------------------------------------------------------

struct ParseCase {
    // Becomes the suffix of the generated test name, so it must be unique within the table and
    // made of letters, digits or underscores.
    const char* name;
    std::string text;
    // Expected toString(), which differs from the input where parsing normalises it.
    std::string printed;
    std::string directories;  // each directory in brackets
    std::string fileName;
    bool absolute;
};

class RVPathParseTest : public ::testing::TestWithParam<ParseCase> {};

// Each row goes through both the constructor and assign() on an empty path, and the two results
// must be equal.
TEST_P(RVPathParseTest, PartsAndText) {
    const ParseCase& c = GetParam();
    const RVPath path(c.text);
    EXPECT_EQ(path.toString(), c.printed);
    EXPECT_EQ(joined(path.getDirectories()), c.directories);
    EXPECT_EQ(path.getFileName(), c.fileName);
    EXPECT_EQ(path.isAbsolute(), c.absolute);
    EXPECT_TRUE(path.getDrive().empty()) << "the unix parser never makes a drive";
    RVPath assigned;
    assigned.assign(c.text);
    EXPECT_EQ(assigned, path);
}

// A segment counts as a directory once a slash follows it; what comes after the last slash is the
// file name. So in "a//b/./c/../d" the empty segment and "." vanish, ".." takes c away again, and
// a, b remain with d as file name. A ".." with no slash after it is not resolved: "a/.." keeps it
// as file name. At the root ".." is dropped, while a relative path keeps it as a directory.
// Colons, tildes and backslashes are ordinary characters here.
INSTANTIATE_TEST_SUITE_P(
    Texts, RVPathParseTest,
    ::testing::Values(ParseCase{"Empty", "", "", "", "", false}, ParseCase{"Root", "/", "/", "", "", true},
                      ParseCase{"Normalised", "a//b/./c/../d", "a/b/d", "[a][b]", "d", false},
                      ParseCase{"ParentAboveRootDropped", "/../a", "/a", "", "a", true},
                      ParseCase{"RelativeParentKept", "../a", "../a", "[..]", "a", false},
                      ParseCase{"RelativeDirectory", "a/b/", "a/b/", "[a][b]", "", false},
                      ParseCase{"RelativeFile", "a/b", "a/b", "[a]", "b", false},
                      ParseCase{"TrailingParentIsFileName", "a/..", "a/..", "[a]", "..", false},
                      ParseCase{"TrailingDotIsFileName", "a/.", "a/.", "[a]", ".", false},
                      ParseCase{"ColonFolderIsNoDrive", "TODO:/x", "TODO:/x", "[TODO:]", "x", false},
                      ParseCase{"AbsoluteColonFolderIsNoDrive", "/C:/x", "/C:/x", "[C:]", "x", true},
                      ParseCase{"InnerColonFolder", "x/C:/y", "x/C:/y", "[x][C:]", "y", false},
                      ParseCase{"TildeFolderIsNoHome", "~/a", "~/a", "[~]", "a", false},
                      ParseCase{"TildeAloneIsAName", "~", "~", "", "~", false},
                      ParseCase{"TildeUser", "~user/x", "~user/x", "[~user]", "x", false},
                      ParseCase{"BackslashIsACharacter", "a\\b/c", "a\\b/c", "[a\\b]", "c", false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- windows parser -------------------------------------------------------------------------

TEST(RVPathWindowsTest, DrivesAndNetworkPaths) {
    // The same object is parsed into repeatedly, so a parse must also clear the old parts: the
    // drive C must not show up in the network path below.
    RVPath path;
    path.parseWindowsPath("C:\\x\\y.txt");
    EXPECT_EQ(path.getDrive(), "C");
    EXPECT_TRUE(path.isAbsolute());
    // The default style prints the drive as a first segment after the slash; buildWindowsPath()
    // turns the same value back into the input text.
    EXPECT_EQ(path.toString(), "/C:/x/y.txt");
    EXPECT_EQ(path.buildWindowsPath(), "C:\\x\\y.txt");

    // The first name becomes the node, and the share counts as a directory even without a closing
    // backslash, which is why the printed form ends in one.
    path.parseWindowsPath("\\\\server\\share");
    EXPECT_EQ(path.getNode(), "server");
    EXPECT_EQ(joined(path.getDirectories()), "[share]");
    EXPECT_EQ(path.toString(RVPath::STYLE_WINDOWS), "\\\\server\\share\\");

    // A drive must be a letter, stand at the very start and be followed by a backslash; each of
    // these texts breaks one of those conditions.
    for (const char* refused : {"C:", "C:x", "1:\\", "\\C:\\x"})
        EXPECT_THROW(path.parseWindowsPath(refused), RVException) << refused;
}

// A path with a drive is absolute, so setting one on the relative "x/y" must change that flag too.
TEST(RVPathWindowsTest, SetDriveKeepsTheDriveRule) {
    RVPath path("x/y");
    path.setDrive("D");
    EXPECT_TRUE(path.isAbsolute());
    EXPECT_EQ(path.toString(), "/D:/x/y");
}

// ---- operations on the value ----------------------------------------------------------------

TEST(RVPathTest, ParentsOfEmptyAndRoot) {
    // makeParent() changes the object itself, so the second call climbs on from the result of the
    // first and adds another "../".
    RVPath empty("");
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(empty.makeParent().toString(), "../");
    EXPECT_EQ(empty.makeParent().toString(), "../../");

    RVPath root("/");
    // isEmpty() is true for the root as well as for the empty path; isAbsolute() is what separates
    // the two.
    EXPECT_TRUE(root.isEmpty());
    EXPECT_EQ(root.makeParent().toString(), "/");
    EXPECT_EQ(root.makeParentInside().toString(), "/");
    // Unlike makeParent(), makeParentInside() stops at the starting point and adds no "..".
    EXPECT_EQ(RVPath("").makeParentInside().toString(), "");
}

TEST(RVPathTest, MakeDirectoryTurnsTheFileNameIntoADirectory) {
    EXPECT_EQ(RVPath("a/b").makeDirectory().toString(), "a/b/");
    // The parser kept ".." as a file name; as a directory it is resolved and cancels a, leaving
    // nothing.
    EXPECT_EQ(RVPath("a/..").makeDirectory().toString(), "");
}

TEST(RVPathTest, RemoveDirAndPop) {
    // removeDir() takes away the first directory and makes the path relative, but leaves a path
    // without directories unchanged, still absolute.
    EXPECT_EQ(RVPath("/a/b/c").removeDir().toString(), "b/c");
    EXPECT_EQ(RVPath("/f").removeDir().toString(), "/f");
    // The first directory is the one that stays.
    EXPECT_EQ(RVPath("/a/b/c/").removeSubDirs().toString(), "/a/");

    // pop() gives the file name first, then the directories from the last to the first. The fourth
    // call finds only the root, returns an empty string and leaves "/" in place.
    RVPath path("/a/b/f");
    std::vector<std::string> popped;
    for (int i = 0; i < 4; ++i)
        popped.push_back(path.pop());
    EXPECT_EQ(joined(popped), "[f][b][a][]");
    EXPECT_EQ(path.toString(), "/");
}

TEST(RVPathTest, FileNameExtension) {
    // Each expected pair is the base name and the extension, split at the last dot. A leading dot
    // counts as a split point too, so ".bashrc" has an empty base. "a." and "README" both have an
    // empty extension, so the pair alone does not tell whether there was a dot.
    const std::vector<std::pair<std::string, std::pair<std::string, std::string>>> cases = {
        {"archive.tar.gz", {"archive.tar", "gz"}}, {".bashrc", {"", "bashrc"}},
        {"a.", {"a", ""}},                         {"README", {"README", ""}}};
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(RVPath(name).getFileNameExt(), expected) << name;
}

TEST(RVPathTest, SubDirectoryAndAncestor) {
    // The object is the outer directory and the argument the inner one; equal paths count as
    // inside.
    EXPECT_TRUE(RVPath("/a/").isSubDirectory(RVPath("/a/b/c")));
    EXPECT_FALSE(RVPath("/a/b/").isSubDirectory(RVPath("/a/")));
    EXPECT_TRUE(RVPath("/a/").isSubDirectory(RVPath("/a/")));

    EXPECT_TRUE(RVPath("/a/").isAncestorOf(RVPath("/a/")));
    EXPECT_TRUE(RVPath("/a/").isAncestorOf(RVPath("/a/b/f")));
    // A path with a file name is no ancestor, even when the other path's directories spell the
    // same names.
    EXPECT_FALSE(RVPath("/a/f").isAncestorOf(RVPath("/a/f/g")));
    EXPECT_FALSE(RVPath("/b/").isAncestorOf(RVPath("/a/b/")));
    // The root holds everything absolute, files at the top included.
    EXPECT_TRUE(RVPath("/").isAncestorOf(RVPath("/x")));
    EXPECT_TRUE(RVPath("/").isAncestorOf(RVPath("/x/")));
    EXPECT_TRUE(RVPath("/").isAncestorOf(RVPath("/")));
    EXPECT_FALSE(RVPath("/").isAncestorOf(RVPath("x")));
    EXPECT_TRUE(RVPath("/a/").isAncestorOf(RVPath("/a/f")));
    EXPECT_FALSE(RVPath("/x").isAncestorOf(RVPath("/")));
    // The empty path is the relative counterpart of the root: it holds relative paths, as "/"
    // holds absolute ones.
    EXPECT_TRUE(RVPath("").isAncestorOf(RVPath("x")));
    // Climbing a relative path that ends in ".." would never stop.
    EXPECT_FALSE(RVPath("x/").isAncestorOf(RVPath("../../")));
    // This path has one directory, at index 0, and no file name, so index 1 is already out of
    // range.
    EXPECT_THROW(RVPath("/a/").at(1), std::out_of_range);
}

// Rows hold path, base and expected result. For "/a/x/f" seen from "/a/b/c/" the shared part is a;
// the two remaining base directories b and c become "../../", followed by x/f. Where no leading
// directory is shared, as with "/x/f" and "/a/" or with the base "/", the path comes back absolute
// and unchanged.
TEST(RVPathTest, RelativeForm) {
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"/a/b/c/f.txt", "/a/b/", "c/f.txt"}, {"/a/x/f", "/a/b/c/", "../../x/f"},
        {"/a/b/", "/a/b/", ""},               {"/a/b/f", "/a/b/", "f"},
        {"/x/f", "/a/", "/x/f"},              {"/f", "/", "/f"}};
    for (const auto& [path, base, expected] : cases)
        EXPECT_EQ(RVPath(path).relative(RVPath(base)).toString(), expected) << path << " to " << base;
}

TEST(RVPathTest, JoinKeepsPartsLiterally) {
    // join() does not resolve "..", so the result can point outside the first path;
    // tryJoinInside() is the call that refuses such input.
    EXPECT_EQ(RVPath::join(RVPath("/a/"), RVPath("../x")).toString(), "/a/../x");
    EXPECT_EQ(RVPath::join(RVPath("/a/"), RVPath("/x/y")).toString(), "/a/x/y");
    // With two arguments the first must be a directory path. The list form below instead turns a
    // file name in front into a directory, so f becomes "f/".
    EXPECT_THROW(RVPath::join(RVPath("/a/f"), RVPath("x")), RVException);
    EXPECT_EQ(RVPath::join({RVPath("/a/f"), RVPath("b/"), RVPath("c")}).toString(), "/a/f/b/c");
}

TEST(RVPathTest, ComparePaths) {
    // The last argument says whether a missing final slash is overlooked.
    EXPECT_TRUE(RVPath::comparePaths("/a/b", "/a/b/", true));
    EXPECT_FALSE(RVPath::comparePaths("/a/b", "/a/b/", false));
}

TEST(RVPathTest, UrlencodeEncodesNames) {
    // Encoding works byte by byte within names: the two UTF-8 bytes C3 BC become "%C3%BC", a space
    // becomes "%20", and a literal plus becomes "%2B". The separating slashes stay.
    EXPECT_EQ(RVPath("/a b/\xC3\xBC+").urlencode().toString(), "/a%20b/%C3%BC%2B");
}

// Iteration starts at the root, or at the empty path for a relative one, and adds one directory
// per step. The file name is left out, so "/a/b/f.txt" ends at "/a/b/".
TEST(RVPathTest, IteratorYieldsEveryPrefix) {
    const auto prefixes = [](const RVPath& path) {
        std::vector<std::string> texts;
        for (const RVPath& prefix : path)
            texts.push_back(prefix.toString());
        return joined(texts);
    };
    EXPECT_EQ(prefixes(RVPath("/a/b/f.txt")), "[/][/a/][/a/b/]");
    EXPECT_EQ(prefixes(RVPath("x/y/")), "[][x/][x/y/]");
}

TEST(RVPathTest, MountPointNames) {
    // A name with a colon is well formed and merely yields an empty text, while one without it is
    // an invalid argument and throws.
    EXPECT_EQ(RVPathImpl::getPathFromMountPoint("X:"), "");
    EXPECT_THROW(RVPathImpl::getPathFromMountPoint("XY"), RVInvalidArgumentException);
    EXPECT_TRUE(RVPath::getUsedMountPoints().empty());
}

// ---- checked names and joins -----------------------------------------------------------------

TEST(RVPathCheckedTest, SafeNames) {
    for (const std::string name : {"a", "a b", "TODO:", "~", "..a", "a..", ".hidden", "\xC3\xBC"})
        EXPECT_TRUE(RVPath::isSafeName(name)) << name;
    // The length 3 is needed for the name with the NUL: built from a plain C string it would end
    // at the NUL and become "a", which is accepted.
    for (const std::string& name : {std::string(), std::string("."), std::string(".."), std::string("a/b"),
                                   std::string("/"), std::string("a\0b", 3)})
        EXPECT_FALSE(RVPath::isSafeName(name)) << name;
}

struct JoinCase {
    const char* name;
    std::string relative;
    std::optional<std::string> joined;  // nullopt: refused
};

class RVPathJoinInsideTest : public ::testing::TestWithParam<JoinCase> {};

// The predicate, the bool-returning join and the throwing join must agree on every row.
TEST_P(RVPathJoinInsideTest, StaysBelowTheRoot) {
    const JoinCase& c = GetParam();
    const RVPath root("/home/u/Sync/");
    // A recognisable value, so that a refused join which still wrote to its output would be
    // noticed.
    RVPath out("/untouched");
    const bool joinedOk = RVPath::tryJoinInside(root, c.relative, out);
    EXPECT_EQ(RVPath::isRelativeInside(c.relative), c.joined.has_value());
    if (c.joined) {
        ASSERT_TRUE(joinedOk);
        EXPECT_EQ(out.toString(), *c.joined);
        EXPECT_EQ(RVPath::joinInside(root, c.relative), out);
        EXPECT_TRUE(root.isAncestorOf(out));
        // isAncestorOf() is also true for the root itself, so this check is what demands a result
        // strictly below it.
        EXPECT_NE(out, root);
    } else {
        EXPECT_FALSE(joinedOk);
        EXPECT_EQ(out.toString(), "/untouched");
        EXPECT_THROW(RVPath::joinInside(root, c.relative), RVInvalidArgumentException);
    }
}

// Refusal goes by the text, not by where the path would end up: "a/./b" and "a//b" would stay
// below the root once normalised, yet are refused.
INSTANTIATE_TEST_SUITE_P(
    Relatives, RVPathJoinInsideTest,
    ::testing::Values(JoinCase{"File", "a/b.txt", "/home/u/Sync/a/b.txt"},
                      JoinCase{"Directory", "a/b/", "/home/u/Sync/a/b/"},
                      JoinCase{"ColonFolder", "TODO:/x", "/home/u/Sync/TODO:/x"},
                      JoinCase{"TildeFolder", "~/a", "/home/u/Sync/~/a"},
                      JoinCase{"Empty", "", std::nullopt}, JoinCase{"Dot", ".", std::nullopt},
                      JoinCase{"Parent", "..", std::nullopt}, JoinCase{"TrailingParent", "a/..", std::nullopt},
                      JoinCase{"InnerParent", "a/../../etc/passwd", std::nullopt},
                      JoinCase{"InnerDot", "a/./b", std::nullopt}, JoinCase{"Absolute", "/etc/passwd", std::nullopt},
                      JoinCase{"DoubleSlash", "a//b", std::nullopt}, JoinCase{"OnlySlash", "/", std::nullopt},
                      JoinCase{"Nul", std::string("a\0b", 3), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Without the final slash, Sync is parsed as a file name, so "/home/u/Sync" does not count as a
// directory here even though it is absolute.
TEST(RVPathCheckedTest, RootMustBeAnAbsoluteDirectory) {
    RVPath out;
    EXPECT_FALSE(RVPath::tryJoinInside(RVPath("Sync/"), "a", out));
    EXPECT_FALSE(RVPath::tryJoinInside(RVPath("/home/u/Sync"), "a", out));
    EXPECT_TRUE(RVPath::tryJoinInside(RVPath("/"), "a", out));
}

// ---- standard directories --------------------------------------------------------------------

// Sets or unsets environment variables for one test and restores them afterwards.
class RVPathEnvironmentTest : public ::testing::Test {
protected:
    // The old value must be recorded before the change. A null value unsets the variable, which is
    // a different state from setting it to "".
    void set(const char* name, const char* value) {
        remember(name);
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // GoogleTest runs this even after a failed assertion in the test body. A variable that was
    // absent is unset again rather than left empty.
    void TearDown() override {
        for (const auto& [name, value] : saved) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

private:
    // Keeps the value from before the first change only; a later set() of the same name would
    // otherwise save the test's own value as the original.
    void remember(const char* name) {
        for (const auto& entry : saved)
            if (entry.first == name)
                return;
        // The text is copied into a std::string because a later setenv() or unsetenv() may
        // invalidate the pointer from getenv().
        const char* value = std::getenv(name);
        saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    // GoogleTest builds a new fixture object for each test, so this starts empty.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST_F(RVPathEnvironmentTest, TempFollowsTmpdir) {
    set("TMPDIR", "/var/tmp");
    // The final slash is added, so the result is a directory path and can be joined onto directly.
    EXPECT_EQ(RVPath::temp().toString(), "/var/tmp/");
    set("TMPDIR", nullptr);
    EXPECT_EQ(RVPath::temp().toString(), "/tmp/");
    set("TMPDIR", "");
    // The fallback to /tmp applies when the variable is missing; set but empty, it yields an empty
    // text at this level.
    EXPECT_EQ(RVPathImpl::temp(), "");
}

TEST_F(RVPathEnvironmentTest, HomeAndConfiguration) {
    set("HOME", "/home/someone");
    set("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ(RVPath::home().toString(), "/home/someone/");
    EXPECT_EQ(RVPath::appData().toString(), "/home/someone/");
    // XDG_CONFIG_HOME decides this directory when set; otherwise it is .config below the home
    // directory.
    EXPECT_EQ(RVPath::appDataLocal().toString(), "/home/someone/.config/");
    set("XDG_CONFIG_HOME", "/cfg");
    EXPECT_EQ(RVPath::appDataLocal().toString(), "/cfg/");
}

TEST_F(RVPathEnvironmentTest, UserInputExpandsTildeOnly) {
    set("HOME", "/home/someone");
    // The tilde is expanded when it is the entire first segment. "~user", a tilde further in and a
    // colon folder stay literal, and the plain constructor leaves "~/a" alone too.
    EXPECT_EQ(RVPath::fromUserInput("~").toString(), "/home/someone/");
    EXPECT_EQ(RVPath::fromUserInput("~/Sync/").toString(), "/home/someone/Sync/");
    EXPECT_EQ(RVPath::fromUserInput("~user/x").toString(), "~user/x");
    EXPECT_EQ(RVPath::fromUserInput("/a/~/b").toString(), "/a/~/b");
    EXPECT_EQ(RVPath::fromUserInput("TODO:/x").toString(), "TODO:/x");
}

TEST(RVPathStandardTest, ExecutableAndResources) {
    const RVPath exe = RVPath::imageFile();
    ASSERT_FALSE(exe.getFileName().empty());
    // image() ends in a slash, so adding the file name must give back the full path of the
    // executable.
    EXPECT_EQ(RVPath::image().toString() + exe.getFileName(), exe.toString());
    EXPECT_EQ(RVPath::resourceDir().toString(), RVPath::image().toString() + "resources/");
    EXPECT_TRUE(RVPath::cwd().isAbsolute());
    EXPECT_TRUE(RVPath::cwd().isDirectoryPath());
}

// ---- moves and copies ------------------------------------------------------------------------

TEST(RVPathDiskTest, MoveIntoADirectory) {
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "d");
    std::filesystem::create_directories(dir.path() / "e");
    writeText(dir.str() + "d/f.txt", "x");
    // The destination ends in a slash, so the file moves into that directory under its own name.
    EXPECT_TRUE(RVPath::move(RVPath(dir.str() + "d/f.txt"), RVPath(dir.str() + "e/")));
    EXPECT_EQ(readAll(dir.str() + "e/f.txt"), "x");
    // Without a final slash "e/f" names a file, and a directory is not moved to a file path; the
    // source stays.
    EXPECT_FALSE(RVPath::move(RVPath(dir.str() + "d/"), RVPath(dir.str() + "e/f")));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "d"));
}

TEST(RVPathDiskTest, CopyReplacesTheDestination) {
    TempDir dir;
    // 3,145,745 bytes is an odd count, so it cannot be a whole number of power-of-two blocks of
    // two bytes or more, and a shorter last piece must arrive as well.
    const std::string content(3 * 1024 * 1024 + 17, 'q');
    writeText(dir.str() + "a", content);
    writeText(dir.str() + "b", "old");
    EXPECT_TRUE(RVPath::copy(RVPath(dir.str() + "a"), RVPath(dir.str() + "b")));
    EXPECT_EQ(readAll(dir.str() + "b"), content);
    // A missing source must fail without creating the destination.
    EXPECT_FALSE(RVPath::copy(RVPath(dir.str() + "missing"), RVPath(dir.str() + "c")));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "c"));
    // Only the two files remain: no temporary is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

TEST(RVPathDiskTest, CopyOntoTheSameFileIsRefused) {
    TempDir dir;
    writeText(dir.str() + "a", "precious");
    // All three names lead to one file though their texts differ, so comparing paths is not
    // enough. Emptying the destination before reading would destroy the source.
    std::filesystem::create_hard_link(dir.path() / "a", dir.path() / "hard");
    std::filesystem::create_symlink(dir.path() / "a", dir.path() / "soft");
    for (const char* other : {"a", "hard", "soft"})
        EXPECT_FALSE(RVPath::copy(RVPath(dir.str() + "a"), RVPath(dir.str() + other))) << other;
    EXPECT_EQ(readAll(dir.str() + "a"), "precious");
}

// A failed write (here: past the file-size limit of a child process) makes copy fail and leaves
// the destination as it was.
TEST(RVPathDiskTest, FailedWriteFailsTheCopyAndKeepsTheOldContent) {
    TempDir dir;
    writeText(dir.str() + "a", std::string(256 * 1024, 'n'));
    writeText(dir.str() + "b", "old");
    // The size limit applies to a whole process, and an unprivileged one cannot raise its hard
    // limit again, so the copy runs in a child.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default this signal kills the process. Ignored, it lets write() fail with EFBIG,
        // which copy can then report.
        signal(SIGXFSZ, SIG_IGN);
        // 64 KiB, a quarter of the source, so the copy begins but cannot finish.
        const rlimit limit{64 * 1024, 64 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        // _exit() skips destructors, so the child does not clean up the directory its parent still
        // checks. Exit code 0 means the copy failed, as wanted here.
        _exit(RVPath::copy(RVPath(dir.str() + "a"), RVPath(dir.str() + "b")) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "copy reported success";
    EXPECT_EQ(readAll(dir.str() + "b"), "old");
    // The source and the old destination are all that may remain; a partly written temporary would
    // make it three.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
    EXPECT_FALSE(RVPath::copy(RVPath(dir.str() + "a"), RVPath(dir.str() + "no/such/dir/b")));
}

// One named pipe in the sync folder must not hang a folder move: the copy refuses it at once.
TEST(RVPathDiskTest, CopyFromAFifoWithoutAWriterIsRefusedAtOnce) {
    constexpr auto kDeadline = std::chrono::seconds(30);  // "at once", on a machine busy with other builds
    TempDir dir;
    const std::string fifo = dir.str() + "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    writeText(dir.str() + "b", "old");
    for (const char* destination : {"b", "new"}) {
        SCOPED_TRACE(destination);
        // A plain blocking open of a FIFO for reading waits until a writer appears, so the copy
        // runs on its own thread. The future from std::async also waits for that thread when
        // destroyed, which is why a stuck copy has to be released below.
        std::future<bool> copied = std::async(std::launch::async, [&] {
            return RVPath::copy(RVPath(fifo), RVPath(dir.str() + destination));
        });
        if (copied.wait_for(kDeadline) != std::future_status::ready) {
            ADD_FAILURE() << "the copy waits for a writer of the FIFO";
            // A writer that comes and goes ends the copy's wait, so the thread can be joined.
            const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            // A non-blocking open for writing fails at once if nobody has the FIFO open for
            // reading, so there may be nothing to close.
            if (writer >= 0)
                ::close(writer);
        }
        EXPECT_FALSE(copied.get());
    }
    EXPECT_EQ(readAll(dir.str() + "b"), "old");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "new"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

// Modes as cp gives them.
struct CopyModeCase {
    const char* name;
    mode_t sourceMode;
    // An int rather than mode_t, so that it can hold -1 besides real modes.
    int destinationMode;  // kNoDestination: the copy makes a new file
    mode_t umask;
    mode_t expected;
};

constexpr int kNoDestination = -1;

class RVPathCopyModeTest : public ::testing::TestWithParam<CopyModeCase> {};

TEST_P(RVPathCopyModeTest, DestinationGetsTheModeCpGives) {
    const CopyModeCase& c = GetParam();
    TempDir dir;
    const std::string from = dir.str() + "a";
    const std::string to = dir.str() + "b";
    writeText(from, "content");
    // chmod() ignores the umask, so the source gets exactly the mode of the row, whatever the
    // umask was when the file was created.
    ASSERT_EQ(chmod(from.c_str(), c.sourceMode), 0);
    if (c.destinationMode != kNoDestination) {
        writeText(to, "old");
        ASSERT_EQ(chmod(to.c_str(), static_cast<mode_t>(c.destinationMode)), 0);
    }
    // The umask belongs to the whole process. It is changed around the copy alone and restored
    // before the assertion, which would leave the function on failure.
    const mode_t savedMask = umask(c.umask);
    const bool copied = RVPath::copy(RVPath(from), RVPath(to));
    umask(savedMask);
    ASSERT_TRUE(copied);
    EXPECT_EQ(readAll(to), "content");
    struct stat info {};
    ASSERT_EQ(stat(to.c_str(), &info), 0);
    // The mask 07777 includes the set-id and sticky bits, so a set-id bit carried over by mistake
    // fails the comparison.
    EXPECT_EQ(info.st_mode & 07777, c.expected)
        << std::oct << "mode 0" << (info.st_mode & 07777) << ", expected 0" << c.expected;
}

// A new file gets the source's permission bits minus the umask and without set-id bits: 0666 under
// 022 gives 0644, and 06755 gives 0755. An existing destination keeps its own mode, whatever the
// source mode and umask are, and a read-only one still receives the new content.
INSTANTIATE_TEST_SUITE_P(
    Table, RVPathCopyModeTest,
    ::testing::Values(CopyModeCase{"NewFileTakesTheSourceMode", 0640, kNoDestination, 022, 0640},
                      CopyModeCase{"NewFileLosesWhatTheUmaskTakes", 0666, kNoDestination, 022, 0644},
                      CopyModeCase{"NewExecutableUnderAStrictUmask", 0755, kNoDestination, 077, 0700},
                      CopyModeCase{"NewFileGetsNoSetIdBits", 06755, kNoDestination, 022, 0755},
                      CopyModeCase{"PrivateDestinationStaysPrivate", 0644, 0600, 022, 0600},
                      CopyModeCase{"ExecutableDestinationStaysExecutable", 0600, 0755, 022, 0755},
                      CopyModeCase{"ReadOnlyDestinationStaysReadOnly", 0644, 0444, 022, 0444},
                      CopyModeCase{"DestinationModeIgnoresTheUmask", 0600, 0666, 077, 0666}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RVPathDiskTest, SameDevice) {
    TempDir dir;
    EXPECT_TRUE(RVPath(dir.str()).onSameDevice(RVPath(dir.str())));
    // A path that does not exist gives false rather than an exception.
    EXPECT_FALSE(RVPath(dir.str() + "missing").onSameDevice(RVPath(dir.str())));
}

}  // namespace
}  // namespace rv::fs
