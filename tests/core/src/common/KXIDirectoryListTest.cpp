/*
 * Feeds hand-made records to a directory list through addFile and addDir, then reads the results
 * from its files and dirs maps. Files are keyed by their path spelled backwards and directories by
 * the path itself, so the expected keys and orders below follow from that. A record passes the
 * root check and the blacklist, if one is set, when it is added. What was turned away must be
 * added again after the rules change.
 */
#include "core/src/common/KXIDirectoryList.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "corelib/RVRef.h"
#include "tests/corelib/db/DbTestSupport.h"

namespace kx {
namespace {

using rv::fs::RVPath;

const std::string kServerRoot = "/webdav/alice/";
const std::string kUser = "alice";

// The smallest source: records handed in, nothing of its own to list.
class TestList : public KXIDirectoryList {
public:
    RVPath getDirectory() const override { return RVPath(); }
    RVPath getRoot() const override { return RVPath(); }
};

// Sets no owner. That is enough for files here, because the owner filter used below judges only
// paths without a file name.
KXFile fileRecord(const std::string& path, const std::string& displayName = "") {
    KXFile record{RVPath(path)};
    record.displayName = displayName;
    return record;
}

// The owner is a required argument because the filter test decides by it: "__self__" and the
// account's own name pass, another name is hidden.
KXFile dirRecord(const std::string& path, const std::string& owner, const std::string& displayName = "") {
    KXFile record{RVPath(path)};
    record.collectionOwner = owner;
    record.displayName = displayName;
    return record;
}

// Builds a record as a server answer would give it: an absolute path that the constructor measures
// against kServerRoot. Directories may be passed without a closing slash; "/webdav/alice/Kept" is
// expected to end up as "Kept/".
KXFile serverRecord(const std::string& path, bool directory, const std::string& owner = "alice") {
    return KXFile(KXWebdavResource("h", path, directory ? "<collection/>" : "", "", "", "", "", owner, "", "", "", "1"),
                  kServerRoot);
}

class KXIDirectoryListTest : public rv::db::test::DbTest {
protected:
    rv::RVAutoPtr<TestList> list{new TestList};
};

TEST_F(KXIDirectoryListTest, KeysAndFirstRecordWins) {
    list->addFile(fileRecord("Docs/a.txt", "first"));
    list->addFile(fileRecord("Docs/a.txt", "second"));
    list->addDir(dirRecord("Docs/Photos/", "__self__", "first"));
    list->addDir(dirRecord("Docs/Photos/", "__self__", "second"));
    ASSERT_EQ(list->files.size(), 1u);
    ASSERT_EQ(list->dirs.size(), 1u);
    // "Docs/a.txt" read backwards, character by character.
    EXPECT_EQ(list->files.begin()->first, "txt.a/scoD");
    EXPECT_EQ(list->files.begin()->second.displayName, "first");
    EXPECT_EQ(list->dirs.begin()->first, "Docs/Photos/");
    EXPECT_EQ(list->dirs.begin()->second.displayName, "first");
    EXPECT_TRUE(list->getDirectory().isEmpty());
    EXPECT_TRUE(list->getRoot().isEmpty());
}

TEST_F(KXIDirectoryListTest, LooksUpDirectoriesBeforeFiles) {
    list->addDir(dirRecord("a/", "__self__", "the directory"));
    list->addFile(fileRecord("b.txt", "the file"));
    // A file row under the directory's lookup key (a damaged journal could hold one): the directory
    // must still be found first.
    list->files.emplace("/a", fileRecord("x", "planted file"));

    // findRecord takes a map entry, key and record together, so a second list is filled to get
    // entries with properly formed keys. "a/" backwards is "/a", the key of the planted file,
    // which is what makes the order of the two lookups visible.
    TestList other;
    other.addDir(dirRecord("a/", "__self__"));
    other.addFile(fileRecord("b.txt"));
    other.addFile(fileRecord("missing.txt"));

    const KXFile* found = list->findRecord(*other.dirs.find("a/"));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->displayName, "the directory");
    found = list->findRecord(*other.files.find("txt.b"));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->displayName, "the file");
    EXPECT_EQ(list->findRecord(*other.files.find("txt.gnissim")), nullptr);

    // A failed lookup must leave the caller's record alone, so it starts with values that no
    // lookup could produce.
    KXFile out = fileRecord("untouched", "sentinel");
    EXPECT_FALSE(list->tryFindFile(fileRecord("missing.txt"), out));
    EXPECT_FALSE(list->tryFindDir(dirRecord("missing/", ""), out));
    EXPECT_EQ(out.displayName, "sentinel");
    EXPECT_EQ(out.path, "untouched");
}

TEST_F(KXIDirectoryListTest, RecordsOutsideTheRootAreDropped) {
    list->addFile(serverRecord("/webdav/bob/secret.txt", false));
    // Starts with the root's text but climbs out of it, so comparing prefixes alone would let it
    // in.
    list->addFile(serverRecord("/webdav/alice/../bob/x.txt", false));
    list->addDir(serverRecord("/etc", true));
    // The parent of the root, which has no path relative to it.
    list->addDir(serverRecord("/webdav/", true));
    list->addFile(serverRecord("/webdav/alice/kept.txt", false));
    list->addDir(serverRecord("/webdav/alice/Kept", true));
    ASSERT_EQ(list->files.size(), 1u);
    ASSERT_EQ(list->dirs.size(), 1u);
    EXPECT_EQ(list->files.begin()->second.path, "kept.txt");
    EXPECT_EQ(list->dirs.begin()->second.path, "Kept/");
    for (const auto& [key, record] : list->dirs)
        EXPECT_FALSE(key.empty());
}

TEST_F(KXIDirectoryListTest, WithoutBlacklistEverythingIsListed) {
    list->addFile(fileRecord("desktop.ini"));
    list->addDir(dirRecord("Shared/", "bob"));
    EXPECT_EQ(list->files.size(), 1u);
    EXPECT_EQ(list->dirs.size(), 1u);
    EXPECT_FALSE(list->isIgnored(RVPath("desktop.ini"), "__self__"));
}

TEST_F(KXIDirectoryListTest, BlacklistAndOwnerFilter) {
    auto blacklist = std::make_shared<KXBlacklist>(RVPath(path));
    blacklist->add(RVPath("desktop.ini"));
    blacklist->add(RVPath(".kestrix.cache/"));
    blacklist->insert(RVPath("Excluded/"));
    // The server module's folder filter: other owners' folders are hidden, files never.
    const std::string user = kUser;
    // getFileName() is empty for a path that ends in a slash, so bob's "Shared/" is hidden while
    // "Shared/a.txt" passes. The user name is captured by value, so the stored function does not
    // depend on a local variable.
    blacklist->setFilter([user](const RVPath& entry, const std::string& owner) {
        return entry.getFileName().empty() && owner != "__self__" && owner != user;
    });
    list->setBlacklist(blacklist);
    list->setPathStyle(RVPath::STYLE_UNIX);
    EXPECT_EQ(list->getPathStyle(), RVPath::STYLE_UNIX);

    // The blacklist entry has no folder, yet it is expected to match this name one level down. The
    // two folder entries likewise cover the files below them.
    list->addFile(fileRecord("Docs/desktop.ini"));
    list->addFile(fileRecord(".kestrix.cache/part"));
    list->addFile(fileRecord("Excluded/a.txt"));
    list->addFile(fileRecord("Shared/a.txt"));
    list->addFile(fileRecord("Docs/a.txt"));
    list->addDir(dirRecord("Excluded/", "__self__"));
    list->addDir(dirRecord("Shared/", "bob"));
    list->addDir(dirRecord("Mine/", "alice"));
    list->addDir(dirRecord("Local/", "__self__"));

    std::vector<std::string> files;
    for (const auto& [key, record] : list->files)
        files.push_back(record.path);
    std::vector<std::string> dirs;
    for (const auto& [key, record] : list->dirs)
        dirs.push_back(record.path);
    // Backwards the two are "txt.a/derahS" and "txt.a/scoD"; they first differ at "d" against "s",
    // so Shared comes before Docs.
    EXPECT_EQ(files, (std::vector<std::string>{"Shared/a.txt", "Docs/a.txt"})) << "in lookup-key order";
    EXPECT_EQ(dirs, (std::vector<std::string>{"Local/", "Mine/"}));

    // Null switches the filtering off. The folder refused above is accepted when it is added
    // again.
    list->setBlacklist(nullptr);
    list->addDir(dirRecord("Shared/", "bob"));
    EXPECT_EQ(list->dirs.count("Shared/"), 1u);
}

// A top-level folder whose name ends in ":" is an ordinary folder: listed from both sides, and
// ignored exactly when an entry names it.
TEST_F(KXIDirectoryListTest, FolderNameEndingInColon) {
    auto blacklist = std::make_shared<KXBlacklist>(RVPath(path));
    list->setBlacklist(blacklist);
    list->addDir(serverRecord("/webdav/alice/Backup:", true));
    list->addFile(serverRecord("/webdav/alice/Backup:/notes.txt", false));
    ASSERT_EQ(list->dirs.count("Backup:/"), 1u);
    EXPECT_EQ(list->dirs.at("Backup:/").absolutePath, "/webdav/alice/Backup:/");
    EXPECT_EQ(list->files.count("txt.seton/:pukcaB"), 1u);

    blacklist->insert(RVPath("Backup:/"));
    // A fresh list, because the first one took in both records before the entry existed.
    rv::RVAutoPtr<TestList> filtered(new TestList);
    filtered->setBlacklist(blacklist);
    filtered->addDir(serverRecord("/webdav/alice/Backup:", true));
    filtered->addFile(serverRecord("/webdav/alice/Backup:/notes.txt", false));
    // Two near misses: the same name without the colon, and a file whose name merely begins with
    // "Backup:". Both must stay listed, which rules out matching by a trimmed name or by a bare
    // prefix.
    filtered->addDir(serverRecord("/webdav/alice/Backup", true));
    filtered->addFile(serverRecord("/webdav/alice/Backup:.txt", false));
    EXPECT_EQ(filtered->dirs.size(), 1u);
    EXPECT_EQ(filtered->dirs.count("Backup/"), 1u);
    EXPECT_EQ(filtered->files.size(), 1u);
    EXPECT_EQ(filtered->files.count("txt.:pukcaB"), 1u);

    // Reloaded from the table, the entry still names that folder and nothing else.
    KXBlacklist reloaded{RVPath(path)};
    // Two levels below the folder, so the entry has to cover the whole subtree after a reload too.
    EXPECT_TRUE(reloaded.isBlocked(RVPath("Backup:/x/y.txt"), "__self__"));
    EXPECT_FALSE(reloaded.isBlocked(RVPath("Backup/x.txt"), "__self__"));
}

}  // namespace
}  // namespace kx
