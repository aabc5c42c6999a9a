// The local listing over a real temporary folder: what one level lists, and that no symbolic link
// is listed or followed, but held as unlisted so that its journal row is kept.
#include "core/src/common/KXSyncLocalDirectoryList.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace kx {
namespace {

namespace stdfs = std::filesystem;
using rv::fs::RVPath;

// One row: the folder to list, a change made to the standard tree first, and what the listing must
// then hold. Paths are relative to the sync folder, and folders end in a slash.
struct ListingCase {
    const char* name;
    const char* folder;  // listed, relative to the sync folder
    // Runs after the standard tree exists and before the listing is made; nullptr leaves the tree
    // as it is.
    std::function<void(const stdfs::path& root, const stdfs::path& outside)> arrange;
    // Compared in map order and in full, so an extra entry fails a case just as an absent one
    // does.
    std::vector<std::string> dirs;
    std::vector<std::string> files;
    std::vector<std::string> unlisted;  // asked with isUnlisted
    std::vector<std::string> listed;    // asked with isUnlisted, must be false
};

void PrintTo(const ListingCase& c, std::ostream* os) { *os << c.name; }

class SyncLocalDirectoryListTest : public ::testing::TestWithParam<ListingCase> {};

TEST_P(SyncLocalDirectoryListTest, ListsOneLevelWithoutLinks) {
    const ListingCase& c = GetParam();
    brindle::test::TempDir dir;
    // The link targets lie beside the sync folder, not in it, but still within the temporary
    // folder, so they are removed along with it.
    const stdfs::path root = dir.path() / "sync";
    const stdfs::path outside = dir.path() / "outside";
    stdfs::create_directories(root / "D" / "Sub");
    stdfs::create_directories(outside / "Deep");
    brindle::test::writeText(root / "D" / "a.txt", "inside");
    brindle::test::writeText(outside / "secret.txt", "outside");
    brindle::test::writeText(outside / "Deep" / "deeper.txt", "outside too");
    // A std::function made from nullptr is empty, and calling it would throw.
    if (c.arrange)
        c.arrange(root, outside);

    // The constructor does the listing: the maps are read straight afterwards with no further
    // call.
    rv::RVAutoPtr<KXIDirectoryList> listing(
        new KXSyncLocalDirectoryList(RVPath(c.folder), RVPath(root.string() + "/"), nullptr));
    std::vector<std::string> dirs;
    for (const auto& entry : listing->dirs)
        dirs.push_back(entry.second.path);
    std::vector<std::string> files;
    for (const auto& entry : listing->files)
        files.push_back(entry.second.path);
    // "D/Sub/" may appear but nothing below it, and no name from the outside folder may appear
    // through a link.
    EXPECT_EQ(dirs, c.dirs);
    EXPECT_EQ(files, c.files);
    for (const std::string& path : c.unlisted)
        EXPECT_TRUE(listing->isUnlisted(path)) << path;
    // Guards against holding too much. A path wrongly reported as unlisted would have its journal
    // row kept although the folder was read; a folder that does not exist must hold nothing
    // either, unlike one that is a link.
    for (const std::string& path : c.listed)
        EXPECT_FALSE(listing->isUnlisted(path)) << path;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SyncLocalDirectoryListTest,
    ::testing::Values(
        ListingCase{"PlainEntries", "D/", nullptr, {"D/Sub/"}, {"D/a.txt"}, {}, {"D/a.txt", "D/Sub/", "D/"}},
        ListingCase{"LinkToAFileOutside", "D/",
                    [](const stdfs::path& root, const stdfs::path& outside) {
                        // The target exists and can be read, so following the link would list it
                        // as an ordinary file. The name must be held as unlisted instead.
                        stdfs::create_symlink(outside / "secret.txt", root / "D" / "link.txt");
                    },
                    {"D/Sub/"},
                    {"D/a.txt"},
                    {"D/link.txt"},
                    {"D/a.txt"}},
        ListingCase{"LinkToAFolderOutside", "D/",
                    [](const stdfs::path& root, const stdfs::path& outside) {
                        // The link is asked for as a file, as a folder and as the parent of a
                        // file, because journal rows for the path could have any of these forms.
                        stdfs::create_directory_symlink(outside, root / "D" / "L");
                    },
                    {"D/Sub/"},
                    {"D/a.txt"},
                    {"D/L", "D/L/", "D/L/secret.txt"},
                    {"D/Sub/"}},
        ListingCase{"LinkToAnEntryInside", "D/",
                    [](const stdfs::path& root, const stdfs::path&) {
                        // The target is in the same folder and is listed under its own name. The
                        // link is still left out, so the rule depends on being a link and not on
                        // where it leads.
                        stdfs::create_symlink(root / "D" / "a.txt", root / "D" / "b.txt");
                    },
                    {"D/Sub/"},
                    {"D/a.txt"},
                    {"D/b.txt"},
                    {}},
        ListingCase{"FolderThatIsALink", "D/",
                    [](const stdfs::path& root, const stdfs::path& outside) {
                        // The real folder has to go first, since a link cannot be created over an
                        // existing name. Then the listed folder is itself the link: both maps stay
                        // empty and whatever lies under "D/" is held, but not the unrelated
                        // "E/a.txt".
                        stdfs::remove_all(root / "D");
                        stdfs::create_directory_symlink(outside, root / "D");
                    },
                    {},
                    {},
                    {"D/", "D/secret.txt", "D/Deep/deeper.txt"},
                    {"E/a.txt"}},
        ListingCase{"FolderBelowALink", "D/Deep/",
                    [](const stdfs::path& root, const stdfs::path& outside) {
                        // Here "Deep" is a real folder, reached through a link one level up. A
                        // check of the last path component alone would list deeper.txt, so the
                        // components above it count too.
                        stdfs::remove_all(root / "D");
                        stdfs::create_directory_symlink(outside, root / "D");
                    },
                    {},
                    {},
                    {"D/Deep/deeper.txt"},
                    {}},
        ListingCase{"MissingFolderListsNothingAndHoldsNothing", "Gone/", nullptr, {}, {}, {}, {"Gone/", "Gone/x"}}),
    [](const ::testing::TestParamInfo<ListingCase>& info) { return std::string(info.param.name); });

// The lister joins the texts of each entry itself instead of parsing them through setPath: for odd
// names, at the top and one level down, both ways must give the same three texts.
TEST(SyncLocalDirectoryListPathsTest, EntryTextsAreTheOnesSetPathGives) {
    brindle::test::TempDir dir;
    const stdfs::path root = dir.path() / "sync";
    // Names that parsing could alter: backslashes and colons that are plain characters here, dots
    // that are not "." or "..", outer spaces, a lone tab, a two-byte UTF-8 character, and "%41",
    // which must not be decoded.
    const std::vector<std::string> names = {"a b.txt", "back\\slash", "...", " lead", "trail ", ".hidden",
                                            "\xC3\xBC.txt", "%41.txt", "x~", "-dash", "a:b", "\t"};
    for (const char* folder : {"", "D/", "D/Sub dir/"}) {
        stdfs::create_directories(root / folder);
        for (const std::string& name : names) {
            brindle::test::writeText(root / folder / name, name);
            // A folder cannot share a file's name, so the folders carry an ending of their own.
            stdfs::create_directories(root / folder / (name + " dir"));
        }
        const RVPath rootPath(root.string() + "/");
        rv::RVAutoPtr<KXIDirectoryList> listing(new KXSyncLocalDirectoryList(RVPath(folder), rootPath, nullptr));
        // Without the count, an empty listing would pass the comparisons. Twelve names, each as
        // file and folder, make 24 entries per level.
        size_t seen = 0;
        // Both maps have the same type, so one loop can go through files and folders.
        for (const auto* entries : {&listing->files, &listing->dirs})
            for (const auto& entry : *entries) {
                const KXFile& listed = entry.second;
                KXFile parsed;
                // Set before setPath, so that the path is parsed for a record of the same kind as
                // the listed one.
                parsed.isDirectory = listed.isDirectory;
                // listed.path already includes the folder, so the sync root is all that goes in
                // front of it.
                parsed.setPath(RVPath(root.string() + "/" + listed.path), rootPath);
                EXPECT_EQ(listed.path, parsed.path);
                EXPECT_EQ(listed.absolutePath, parsed.absolutePath) << listed.path;
                EXPECT_EQ(listed.pathReverse, parsed.pathReverse) << listed.path;
                ++seen;
            }
        // Every name as a file and a folder (the next level down is made after this one is listed).
        EXPECT_EQ(seen, 2 * names.size()) << folder;
    }
}

}  // namespace
}  // namespace kx
