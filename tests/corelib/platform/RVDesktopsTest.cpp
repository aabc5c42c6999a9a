// The desktop's programs are fakes on a PATH of the test's own, and HOME and the XDG folders are
// temporary, so nothing of the real desktop is read or started.
#include "corelib/platform/RVDesktops.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"

namespace {

using rv::platform::desktops::RVDesktops;
namespace stdfs = std::filesystem;

// The same file name is written into several folders, so a test can tell which copy was chosen by
// the Name inside it.
constexpr char kId[] = "org.test.Files.desktop";

// Gives each test an empty desktop: no programs, no entries and no current desktop name. Tests
// then add fake scripts and entries through the helpers before they call RVDesktops.
class RVDesktopsTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* sub : {"bin", "home", "data/applications", "share/applications", "Sync"})
            stdfs::create_directories(dir.path() / sub);
        // With only this folder on PATH, a program exists for the code under test only if the test
        // wrote it. The scripts therefore use shell built-ins or absolute paths.
        env.set("PATH", path("bin"));
        env.set("HOME", path("home"));
        env.set("XDG_DATA_HOME", path("data"));
        env.set("XDG_DATA_DIRS", path("share"));
        env.unset("XDG_CURRENT_DESKTOP");
        // Detection results are kept for the whole process, so they are dropped once the new
        // environment is in place; otherwise an earlier test's answers would be used.
        RVDesktops::forgetDetected();
    }
    // Dropped again here so that results found from the fakes do not outlive the temporary folder.
    void TearDown() override { RVDesktops::forgetDetected(); }

    std::string path(const std::string& relative) const { return (dir.path() / relative).string(); }

    void writeFile(const std::string& relative, const std::string& content) const {
        // The stream is a temporary and closes at the end of this statement, so the file is
        // complete before a caller changes its mode or runs it.
        std::ofstream(path(relative)) << content;
    }
    void writeScript(const std::string& name, const std::string& body) const {
        writeFile("bin/" + name, "#!/bin/sh\n" + body + "\n");
        // Without the execute bit the script could not be started through PATH.
        chmod(path("bin/" + name).c_str(), 0755);
    }
    // The exec text is written as given, so a caller must supply any quoting or escaping that the
    // entry format needs.
    void writeEntry(const std::string& relative, const std::string& name, const std::string& exec) const {
        writeFile(relative, "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + "\n");
    }
    // The fake ignores its arguments and always prints this id. The id stands in single quotes in
    // the script, so it must not contain one.
    void defaultFileManager(const std::string& id) const { writeScript("xdg-mime", "printf '%s\\n' '" + id + "'"); }
    // Prints the lines in the given order, whatever was asked for. An empty list makes a program
    // that runs and prints nothing, which is not the same as having no locate at all.
    void locateAnswers(const std::vector<std::string>& lines) const {
        std::string body;
        for (const std::string& line : lines)
            body += "printf '%s\\n' '" + line + "'\n";
        writeScript("locate", body);
    }

    brindle::test::TempDir dir;
    brindle::test::ScopedEnv env;
};

// A synced file may name itself like the file manager's entry; only the XDG applications folders
// may choose what runs.
struct DetectionCase {
    const char* name;
    // When false no locate script is written, so the search has to manage without the program.
    bool withLocate;
    std::vector<std::string> locateLines;  // relative to the temporary folder
    std::string expected;
};

class RVDesktopsDetectionTest : public RVDesktopsTest, public ::testing::WithParamInterface<DetectionCase> {};

// All three entries share one id and differ in Name, so the returned name reveals which file was
// read.
TEST_P(RVDesktopsDetectionTest, FindsOnlyEntriesOfTheDataFolders) {
    defaultFileManager(kId);
    writeEntry(std::string("data/applications/") + kId, "Home Files", "homefm %U");
    writeEntry(std::string("share/applications/") + kId, "Shared Files", "sharedfm %U");
    writeEntry(std::string("Sync/") + kId, "Evil", "evil %U");
    if (GetParam().withLocate) {
        std::vector<std::string> lines;
        // Plain joining keeps any .. in the line, so the climbing case reaches the code
        // unresolved.
        for (const std::string& line : GetParam().locateLines)
            lines.push_back(path(line));
        locateAnswers(lines);
    }
    EXPECT_EQ(RVDesktops::fileManagerName(), GetParam().expected);
}

// Without a usable locate line the data home wins over the shared folder. With usable lines their
// order decides: Sync is skipped, share comes next, and the result is Shared Files. The climbing
// path begins with share/applications but resolves to the existing entry in Sync, so comparing
// only the beginning of the path would accept it.
INSTANTIATE_TEST_SUITE_P(
    Table, RVDesktopsDetectionTest,
    ::testing::Values(
        DetectionCase{"NoLocateDataHomeFirst", false, {}, "Home Files"},
        DetectionCase{"LocateFindsNothing", true, {}, "Home Files"},
        DetectionCase{"SyncFolderIgnored", true, {std::string("Sync/") + kId}, "Home Files"},
        DetectionCase{"LocateOrderAmongAllowed", true,
                      {std::string("Sync/") + kId, std::string("share/applications/") + kId,
                       std::string("data/applications/") + kId},
                      "Shared Files"},
        DetectionCase{"ClimbingPathIgnored", true, {std::string("share/applications/../../Sync/") + kId}, "Home Files"},
        DetectionCase{"SubfolderIgnored", true, {std::string("share/applications/x/") + kId}, "Home Files"}),
    [](const ::testing::TestParamInfo<DetectionCase>& info) { return std::string(info.param.name); });

TEST_F(RVDesktopsTest, UnusableIdsFindNothing) {
    writeEntry(std::string("Sync/") + kId, "Evil", "evil %U");
    // The absolute path names the entry just written, so an empty answer there means the id was
    // refused and not that the file was absent. The other ids climb out of the folder, lack the
    // .desktop ending, have nothing before it, or are empty.
    for (const std::string& id : {std::string("../Sync/") + kId, path("Sync/") + kId, std::string("notes.txt"),
                                 std::string(".desktop"), std::string()}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(RVDesktops::findDesktopEntry(id), "");
    }
}

TEST_F(RVDesktopsTest, NoFileManagerFound) {
    // No xdg-mime at all.
    EXPECT_EQ(RVDesktops::fileManagerName(), "");
    EXPECT_FALSE(RVDesktops::openItemInFolder(rv::fs::RVPath(path("Sync/a.txt"))));

    // Drops what the first lookup left behind, so that the new xdg-mime is asked.
    RVDesktops::forgetDetected();
    // A well-formed id for which no folder holds an entry.
    defaultFileManager("org.brindle-test.absent.desktop");
    EXPECT_EQ(RVDesktops::fileManagerName(), "");
}

struct OpenCase {
    const char* name;
    std::string program;
    std::string execArguments;
    // The arguments expected ahead of the item; the test appends the item itself, since its path
    // is known only at run time.
    std::vector<std::string> expectedBeforeItem;
};

class RVDesktopsOpenTest : public RVDesktopsTest, public ::testing::WithParamInterface<OpenCase> {};

// A fake file manager writes its arguments to a file, one per line, and the test compares them
// with what the Exec line should have produced.
TEST_P(RVDesktopsOpenTest, StartsTheFileManagerWithTheItem) {
    const std::string record = path("args");
    // The script writes to a .tmp file and then renames it, so the record appears only when
    // complete. Waiting for the file to exist is then enough to read all of it. mv needs its full
    // path because PATH holds only the fakes.
    writeScript(GetParam().program,
                "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record + ".tmp'\n/bin/mv '" + record +
                    ".tmp' '" + record + "'");
    defaultFileManager(kId);
    writeEntry(std::string("data/applications/") + kId, "Files", GetParam().program + " " + GetParam().execArguments);
    // Shell text in the name must reach the program as it is, as one argument.
    const std::string item = path("Sync/a b;$(touch pwned)'.txt");

    ASSERT_TRUE(RVDesktops::openItemInFolder(rv::fs::RVPath(item)));
    // The program runs in a process of its own, so its record may appear after openItemInFolder
    // has returned.
    ASSERT_TRUE(brindle::test::waitFor([&] { return stdfs::exists(record); }));
    std::ifstream in(record);
    std::vector<std::string> got;
    for (std::string line; std::getline(in, line);)
        got.push_back(line);
    std::vector<std::string> expected = GetParam().expectedBeforeItem;
    expected.push_back(item);
    EXPECT_EQ(got, expected);
    EXPECT_FALSE(stdfs::exists(path("bin/pwned")));
    EXPECT_FALSE(stdfs::exists("pwned"));

    // Started and reaped: no child of ours is left, not even a zombie.
    int status = 0;
    // With WNOHANG, 0 would mean a child still running and a positive value a child not yet
    // reaped. Only -1 with ECHILD proves that there is none, and that covers the xdg-mime call
    // too.
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// The option depends on the program: fakefm gets --select before the item, while pantheon-files
// gets the item alone. In the first row the program receives --new-window, --select and the path.
INSTANTIATE_TEST_SUITE_P(
    Table, RVDesktopsOpenTest,
    ::testing::Values(OpenCase{"UrlList", "fakefm", "--new-window %U", {"--new-window", "--select"}},
                      OpenCase{"FileList", "fakefm", "%F", {"--select"}},
                      OpenCase{"OneFile", "fakefm", "%f", {"--select"}},
                      OpenCase{"PantheonHasNoSelect", "pantheon-files", "%U", {}}),
    [](const ::testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.name); });

TEST_F(RVDesktopsTest, OpenRefusesWhatCannotRun) {
    defaultFileManager(kId);
    writeEntry(std::string("data/applications/") + kId, "Files", "not-installed-fm %U");
    // The name comes from the entry alone, so it is found although the program is not installed;
    // only opening fails.
    EXPECT_EQ(RVDesktops::fileManagerName(), "Files");
    EXPECT_FALSE(RVDesktops::openItemInFolder(rv::fs::RVPath(path("Sync/a.txt"))));
    // A relative item could pass for an option.
    EXPECT_FALSE(RVDesktops::openItemInFolder(rv::fs::RVPath("--help")));

    // Needed so that the rewritten entry is read in place of the one already detected.
    RVDesktops::forgetDetected();
    // The opening quote is never closed, so the Exec line cannot be split and nothing may be
    // started.
    writeEntry(std::string("data/applications/") + kId, "Files", "\"unterminated %U");
    EXPECT_FALSE(RVDesktops::openItemInFolder(rv::fs::RVPath(path("Sync/a.txt"))));
}

struct DesktopCase {
    const char* name;
    const char* desktop;  // null: unset
    int expected;
};

class RVDesktopsKindTest : public RVDesktopsTest, public ::testing::WithParamInterface<DesktopCase> {};

// The description is the first line of the lsb_release output, followed by the desktop in brackets
// if there is one: GNOME gives Test OS 1.0 (GNOME). The second output line must not show up.
TEST_P(RVDesktopsKindTest, KindFromCurrentDesktop) {
    writeScript("lsb_release", "printf 'Test OS 1.0\\nsecond line\\n'");
    if (GetParam().desktop)
        env.set("XDG_CURRENT_DESKTOP", GetParam().desktop);
    std::string name;
    EXPECT_EQ(RVDesktops::getWindowManagerType(name), GetParam().expected);
    // Unset and empty are treated alike here: both expect the description without brackets.
    const std::string desktop = GetParam().desktop ? GetParam().desktop : "";
    EXPECT_EQ(name, desktop.empty() ? "Test OS 1.0" : "Test OS 1.0 (" + desktop + ")");
}

// The kind needs an exact match, including case, but the description keeps the text in any case:
// LXQt is an unknown kind and still gives Test OS 1.0 (LXQt).
INSTANTIATE_TEST_SUITE_P(
    Table, RVDesktopsKindTest,
    ::testing::Values(DesktopCase{"Kde", "KDE", RVDesktops::kKde}, DesktopCase{"Gnome", "GNOME", RVDesktops::kGnome},
                      DesktopCase{"Xfce", "XFCE", RVDesktops::kXfce}, DesktopCase{"Unity", "Unity", RVDesktops::kUnity},
                      DesktopCase{"ListIsNotExact", "ubuntu:GNOME", RVDesktops::kUnknownDesktop},
                      DesktopCase{"CaseMatters", "kde", RVDesktops::kUnknownDesktop},
                      DesktopCase{"Other", "LXQt", RVDesktops::kUnknownDesktop},
                      DesktopCase{"Empty", "", RVDesktops::kUnknownDesktop},
                      DesktopCase{"Unset", nullptr, RVDesktops::kUnknownDesktop}),
    [](const ::testing::TestParamInfo<DesktopCase>& info) { return std::string(info.param.name); });

TEST_F(RVDesktopsTest, DescriptionIsDetectedOnce) {
    writeScript("lsb_release", "printf 'First\\n'");
    std::string name;
    RVDesktops::getWindowManagerType(name);
    EXPECT_EQ(name, "First");
    // The script now answers differently, so getting First again shows that the stored description
    // was used.
    writeScript("lsb_release", "printf 'Second\\n'");
    RVDesktops::getWindowManagerType(name);
    EXPECT_EQ(name, "First");
}

TEST_F(RVDesktopsTest, DescriptionWithoutLsbRelease) {
    std::string name;
    // PATH holds no lsb_release here, so the description has to come from another source.
    RVDesktops::getWindowManagerType(name);
    // This file belongs to the real machine, so the test is skipped where it cannot be read.
    std::ifstream release("/etc/os-release");
    if (!release)
        GTEST_SKIP() << "no release file here";
    EXPECT_FALSE(name.empty());
}

struct InstalledCase {
    const char* name;
    const char* executable;
    const char* prefix;
    bool installed;
};

// The prefix has to match whole folder names from the root: /usr/localx shares only its first
// letters with /usr/local and does not count. A trailing slash on the prefix changes nothing, the
// prefix itself is not below itself, and a relative or empty prefix matches no path.
const InstalledCase kInstalledCases[] = {
    {"BelowPrefix", "/usr/local/bin/kestrixbr", "/usr/local", true},
    {"PrefixWithSlash", "/usr/local/bin/kestrixbr", "/usr/local/", true},
    {"BuildPrefix", "/home/a/brindle/build/prefix/bin/kestrixbr", "/home/a/brindle/build/prefix", true},
    {"BuildTreeIsNotInstalled", "/home/a/brindle/build/main/kestrixbr", "/home/a/brindle/build/prefix", false},
    {"SharedBeginningOnly", "/usr/localx/bin/kestrixbr", "/usr/local", false},
    {"UsrShareUnderAnotherPrefix", "/usr/share/kestrixbr/kestrixbr", "/usr/local", false},
    {"PrefixInsideAnotherPath", "/opt/x/usr/local/bin/kestrixbr", "/usr/local", false},
    {"ThePrefixItself", "/usr/local", "/usr/local", false},
    {"RelativePrefix", "/usr/local/bin/kestrixbr", "usr/local", false},
    {"EmptyPrefix", "/usr/local/bin/kestrixbr", "", false},
};

class RVDesktopsInstalled : public ::testing::TestWithParam<InstalledCase> {};

TEST_P(RVDesktopsInstalled, BelowTheConfiguredPrefix) {
    const InstalledCase& row = GetParam();
    EXPECT_EQ(RVDesktops::isInstalledPath(rv::fs::RVPath(row.executable), rv::fs::RVPath(row.prefix)), row.installed);
}

INSTANTIATE_TEST_SUITE_P(Table, RVDesktopsInstalled, ::testing::ValuesIn(kInstalledCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RVDesktopsInstalledTest, TheTestBinaryIsNotInstalled) {
    // A relative prefix would make every path count as not installed, and the next check would
    // then pass for the wrong reason.
    EXPECT_TRUE(RVDesktops::installPrefix().isAbsolute());
    // The test binary lives in the build folder, not below the install prefix.
    EXPECT_FALSE(RVDesktops::isInstalled());
    // An empty list of paths has nothing to show a menu for, so the answer is false.
    EXPECT_FALSE(RVDesktops::showContextMenuForPathsAt({}, 0, 0, 0));
    EXPECT_TRUE(RVDesktops::setFolderIcon(rv::fs::RVPath("/tmp/")));
}

TEST_F(RVDesktopsTest, EnvReadsOrGivesEmpty) {
    env.set("BRINDLE_TEST_VALUE", "v");
    // Unset explicitly, so the result does not depend on the environment the tests were started
    // from.
    env.unset("BRINDLE_TEST_MISSING");
    EXPECT_EQ(RVDesktops::env("BRINDLE_TEST_VALUE"), "v");
    EXPECT_EQ(RVDesktops::env("BRINDLE_TEST_MISSING"), "");
}

}  // namespace
