/*
 * Exercises moveToLocalCopy, which renames a file inside a root folder to a free "(Local Copy)"
 * name beside it and returns the new relative path, or nothing if it made no copy. The tests run
 * on real temporary folders and check both the returned name and the bytes on disk, since neither
 * the moved file nor a file already there may be lost. The race tests swap one entry in the table
 * of system calls and put it back before they check anything.
 */
#include "core/src/common/KXLocalCopy.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "corelib/fs/internal/RVFdIO.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace kx {
namespace {

namespace stdfs = std::filesystem;
using brindle::test::readAll;
using brindle::test::TempDir;
using brindle::test::writeText;

// The closing slash makes the path name a folder rather than a file.
rv::fs::RVPath rootOf(const TempDir& dir) { return rv::fs::RVPath(dir.path().string() + "/"); }

struct LocalCopyCase {
    const char* name;
    const char* relative;
    std::vector<const char*> taken;  // names already in the file's folder
    const char* expected;            // relative path of the copy; nullptr: none made
};

class KXLocalCopyTest : public ::testing::TestWithParam<LocalCopyCase> {};

TEST_P(KXLocalCopyTest, MovesToTheFirstFreeNameAndKeepsEverythingElse) {
    const LocalCopyCase& c = GetParam();
    TempDir dir;
    // Made for the top-level case as well, so the loops over taken names can use one folder
    // throughout.
    stdfs::create_directories(dir.path() / "docs");
    writeText(dir.path() / c.relative, "mine");
    // Each occupied name holds its own name as content, so a replaced file shows up in the last
    // loop.
    for (const char* name : c.taken)
        writeText(dir.path() / "docs" / name, name);

    const std::optional<std::string> copy = moveToLocalCopy(rootOf(dir), c.relative);
    ASSERT_EQ(copy.has_value(), c.expected != nullptr);
    if (copy) {
        EXPECT_EQ(*copy, c.expected);
        EXPECT_EQ(readAll(dir.path() / *copy), "mine");
        // The original must be gone: this is a move, and a copy that left it behind would fail
        // here.
        EXPECT_FALSE(stdfs::exists(dir.path() / c.relative));
    }
    for (const char* name : c.taken)
        EXPECT_EQ(readAll(dir.path() / "docs" / name), name) << "an existing name was replaced";
}

// The plain suffix is tried first and numbering starts at (1), so one taken name leads to (1) and
// two lead to (2). Suffix and number go before the extension, or at the end when there is none.
INSTANTIATE_TEST_SUITE_P(
    Names, KXLocalCopyTest,
    ::testing::Values(
        LocalCopyCase{"Free", "docs/notes.txt", {}, "docs/notes (Local Copy).txt"},
        LocalCopyCase{"FirstTaken", "docs/notes.txt", {"notes (Local Copy).txt"}, "docs/notes (Local Copy) (1).txt"},
        LocalCopyCase{"TwoTaken",
                      "docs/notes.txt",
                      {"notes (Local Copy).txt", "notes (Local Copy) (1).txt"},
                      "docs/notes (Local Copy) (2).txt"},
        LocalCopyCase{"NoExtension", "docs/README", {}, "docs/README (Local Copy)"},
        LocalCopyCase{"AtTheTop", "top.txt", {}, "top (Local Copy).txt"}),
    [](const auto& info) { return std::string(info.param.name); });

// Names with no room for the suffix in the file system's 255 bytes: the stem is cut, on a character
// boundary, before the suffix, the number and the extension.
std::string times(size_t count, const std::string& text) {
    // The count is of repetitions, not bytes: 125 two-byte characters make 250 bytes.
    std::string out;
    for (size_t i = 0; i < count; ++i)
        out += text;
    return out;
}

struct LongNameCase {
    const char* name;
    std::string file;
    std::vector<std::string> taken;  // copies already in the folder
    std::string expected;
};

// googletest prints a failing parameter with this; without it the report would show the raw bytes
// of the struct.
void PrintTo(const LongNameCase& c, std::ostream* out) { *out << c.name; }

class KXLocalCopyLongNameTest : public ::testing::TestWithParam<LongNameCase> {};

TEST_P(KXLocalCopyLongNameTest, CopyNameFitsTheFileSystem) {
    const LongNameCase& c = GetParam();
    TempDir dir;
    // The expected names are computed for 255 bytes. With another limit the test stops here
    // instead of failing later with confusing differences.
    ASSERT_EQ(::pathconf(dir.path().c_str(), _PC_NAME_MAX), 255) << "the rows are sized for a 255-byte limit";
    writeText(dir.path() / c.file, "mine");
    for (const std::string& name : c.taken)
        writeText(dir.path() / name, "taken");

    const std::optional<std::string> copy = moveToLocalCopy(rootOf(dir), c.file);
    ASSERT_TRUE(copy.has_value()) << "no copy made";
    // size() counts bytes, as the limit does. The files lie directly in the root, so the returned
    // path is just the name.
    EXPECT_LE(copy->size(), 255u);
    EXPECT_EQ(*copy, c.expected);
    EXPECT_EQ(readAll(dir.path() / *copy), "mine");
    for (const std::string& name : c.taken)
        EXPECT_EQ(readAll(dir.path() / name), "taken");
}

// The suffix takes 13 bytes and ".txt" takes 4, which leaves 255 - 13 - 4 = 238 for the stem: 238
// one-byte or 119 two-byte characters. Of three-byte characters 79 fit, using 237 bytes. A number
// such as " (1)" takes 4 more, leaving 234. For the long extension, 13 + 251 bytes already exceed
// 255, so the whole name is cut to 242 bytes, "x." and 240 letters, with the suffix last.
INSTANTIATE_TEST_SUITE_P(
    Names, KXLocalCopyLongNameTest,
    ::testing::Values(
        LongNameCase{"AsciiAtTheLimit", times(251, "K") + ".txt", {}, times(238, "K") + " (Local Copy).txt"},
        LongNameCase{"TwoByteCharacters", times(125, "\u00e9") + ".txt", {},
                     times(119, "\u00e9") + " (Local Copy).txt"},
        LongNameCase{"NoExtension", times(255, "N"), {}, times(242, "N") + " (Local Copy)"},
        // Not one character of the stem fits beside the extension: the extension is cut with it.
        LongNameCase{"LongExtension", "x." + times(250, "e"), {}, "x." + times(240, "e") + " (Local Copy)"},
        // 238 bytes of room end inside the 80th three-byte character.
        LongNameCase{"CutMidCharacter", times(83, "\u20ac") + ".txt", {}, times(79, "\u20ac") + " (Local Copy).txt"},
        LongNameCase{"TakenNameKeepsItsNumber", times(251, "K") + ".txt", {times(238, "K") + " (Local Copy).txt"},
                     times(234, "K") + " (Local Copy) (1).txt"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KXLocalCopyRefusalTest, RefusesWhatItMustNotTouch) {
    TempDir dir;
    TempDir outside;
    writeText(outside.path() / "x.txt", "outside");
    stdfs::create_directory_symlink(outside.path(), dir.path() / "link");
    // "link/x.txt" reaches an existing file, so it has to be refused for the link and not for
    // absence. The empty path names the root itself.
    for (const char* relative : {"missing.txt", "../x.txt", "link/x.txt", "", "/etc/passwd"}) {
        SCOPED_TRACE(relative);
        EXPECT_FALSE(moveToLocalCopy(rootOf(dir), relative).has_value());
    }
    EXPECT_EQ(readAll(outside.path() / "x.txt"), "outside");
    // The content check alone would not notice a copy added beside the file; a second directory
    // entry would.
    EXPECT_EQ(std::distance(stdfs::directory_iterator(outside.path()), {}), 1);
}

// Another writer takes each name just before the move: the next free one is used, none replaced.
TEST(KXLocalCopyRaceTest, ANameTakenDuringTheMoveIsPassedOver) {
    TempDir dir;
    writeText(dir.path() / "a.txt", "mine");
    // Static because the replacement is stored as a plain function pointer, and a lambda converts
    // to one only if it captures nothing.
    static int taken = 0;
    static std::string folder;
    // Statics keep their values when the test is repeated in one process, so the count is set back
    // to zero.
    taken = 0;
    folder = dir.path().string();
    auto& calls = rv::fs::internal::systemCalls();
    const auto saved = calls;
    calls.renameNoReplace = [](const char* from, const char* to) {
        // The first two attempts find their target just created and the real call refuses to
        // replace it. The names tried are thus the plain suffix, (1) and (2), and the third
        // attempt succeeds.
        if (taken < 2) {
            ++taken;
            writeText(to, "theirs");  // appears between the search and the move
        }
        return rv::fs::internal::renameNoReplaceSystem(from, to);
    };
    const std::optional<std::string> copy = moveToLocalCopy(rootOf(dir), "a.txt");
    // Restored before the assertions, since a failing ASSERT returns at once and would leave the
    // replacement in place for later tests.
    calls = saved;
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(*copy, "a (Local Copy) (2).txt");
    EXPECT_EQ(readAll(dir.path() / "a (Local Copy).txt"), "theirs");
    EXPECT_EQ(readAll(dir.path() / "a (Local Copy) (1).txt"), "theirs");
    EXPECT_EQ(readAll(dir.path() / *copy), "mine");
}

TEST(KXLocalCopyRaceTest, AFailedMoveLeavesTheFile) {
    TempDir dir;
    writeText(dir.path() / "a.txt", "mine");
    auto& calls = rv::fs::internal::systemCalls();
    const auto saved = calls;
    // An I/O error does not mean that the name is taken. Treating it that way would go on trying
    // numbers, while the test expects no copy and the file under its old name.
    calls.renameNoReplace = [](const char*, const char*) {
        errno = EIO;
        return -1;
    };
    const std::optional<std::string> copy = moveToLocalCopy(rootOf(dir), "a.txt");
    calls = saved;
    EXPECT_FALSE(copy.has_value());
    EXPECT_EQ(readAll(dir.path() / "a.txt"), "mine");
}

}  // namespace
}  // namespace kx
