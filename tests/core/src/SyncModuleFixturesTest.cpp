// The shared test server and local folder modules, and the runtime's handling of failed transfers
// through them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/src/KXContextInstance.h"
#include "core/src/KXDiffPool.h"
#include "core/src/KXQueueCounter.h"
#include "tests/core/src/DiffPoolFixture.h"
#include "tests/corelib/db/DbTestSupport.h"
#include "tests/support/Files.h"
#include "tests/support/MemoryServerModule.h"
#include "tests/support/RecordingListener.h"
#include "tests/support/WaitFor.h"

namespace kx {
namespace {

using brindle::test::MemoryServer;
using brindle::test::waitFor;
using rv::fs::RVPath;
using std::chrono::milliseconds;
using OutputCommand = rv::RVAutoPtr<cmd::KXICommand>;
using InputCommand = rv::RVAutoPtr<cmd::KXILocalCommand>;

// Runs queue commands against an in-memory server and a real temporary sync folder, then checks
// the server's content, the files on disk, the journal rows, the marked folders and the listener's
// events. Most tests prepare both sides, start the context, queue uploads or server deletes on the
// output queue and downloads or local deletes on the input queue, and wait for the workers before
// they look. The commands are built by hand, in place of the diff that would queue them. Server
// tags read id:version and folders use up ids too, so literal tags such as 4:1 depend on the exact
// order of the server calls before them.
class SyncModuleFixturesTest : public test::SyncContextTest {
protected:
    // A local file and its journal row as the diff would hand it to an upload.
    OutputCommand uploadCommand(const std::string& path, const std::string& text, bool update) {
        std::filesystem::create_directories((dir.path() / "sync" / path).parent_path());
        brindle::test::writeText(dir.path() / "sync" / path, text);
        KXFile record{RVPath(path)};
        record.absolutePath = syncRoot + path;
        record.localState = update ? KXFile::ON_MODIFIED : KXFile::ON_LOCAL;
        // An update starts from the stored row, so that the command carries the tag and hash of
        // the last synced version. The stored row replaces the whole record, including the path
        // and state set above.
        if (update) {
            KXFile stored;
            if (context->files()->tryGetRecord(record, stored))
                record = stored;
        }
        KXInputStream* stream = localModule->getInputStream(RVPath(path));
        if (update)
            return OutputCommand(new cmd::KXCUpdateFile(record, stream));
        return OutputCommand(new cmd::KXCCreateFile(record, stream));
    }

    InputCommand downloadCommand(const std::string& path) {
        // The record comes from a listing of the parent folder, so it has the size, tag and hash
        // the server reports, as it would after a real listing.
        rv::RVAutoPtr<KXIDirectoryList> listing = serverModule->getDirectoryList(
            RVPath(MemoryServer::parentOf(path)), false, true, KXIDirectoryList::LIST_ALL);
        KXFile record{RVPath(path)};
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(listing->tryFindFile(record, record)) << path;
        return InputCommand(new cmd::KXCCreateFile(record, serverModule->getInputStream(RVPath(path), record.size)));
    }

};

// ---- The test server ----

TEST_F(SyncModuleFixturesTest, ServerTagsHashesAndCase) {
    // The last two arguments of put are the write condition: an empty tag with true creates only
    // where no file exists, while a tag with false replaces only that version.
    const MemoryServer::Item first = server().put("a.txt", "one", "", true);
    EXPECT_EQ(first.etag(), "1:1");
    EXPECT_EQ(server().put("a.txt", "two", "1:1", false).etag(), "1:2") << "every change raises the version";
    EXPECT_TRUE(server().remove("a.txt", "1:2"));
    // The path gets the next id and its version starts again at 1, so the old tag 1:2 cannot match
    // the new file.
    EXPECT_EQ(server().put("a.txt", "three", "", true).etag(), "2:1") << "a replaced file gets a new id";

    // Case folds as on the server: one item, under its first name.
    server().mkdir("Docs/");
    // Goes into the folder made as Docs/, while the item keeps the spelling it was created with.
    // That is why the lookup of docs/B.TXT returns DOCS/b.txt.
    server().put("DOCS/b.txt", "bee", "", true);
    ASSERT_TRUE(server().find("docs/B.TXT"));
    EXPECT_EQ(server().find("docs/B.TXT")->path, "DOCS/b.txt");

    rv::RVAutoPtr<KXIDirectoryList> listing =
        serverModule->getDirectoryList(RVPath("Docs/"), false, true, KXIDirectoryList::LIST_ALL);
    ASSERT_EQ(listing->files.size(), 1u);
    const KXFile& bee = listing->files.begin()->second;
    EXPECT_EQ(bee.hash().value, brindle::test::sha256Hex("bee"));
    // Ids 1 and 2 went to the two a.txt files and 3 to the folder, so this file is number 4 at its
    // first version.
    EXPECT_EQ(bee.etag.toString(), "4:1");
    EXPECT_EQ(bee.size, 3u);

    // With hashes withheld the file is still listed, only with an empty hash, as from a server
    // that reports none.
    server().withholdHash = true;
    listing = serverModule->getDirectoryList(RVPath("Docs/"), false, true, KXIDirectoryList::LIST_ALL);
    EXPECT_TRUE(listing->files.begin()->second.hash().isEmpty());

}

TEST_F(SyncModuleFixturesTest, ServerKeepsCaseWhenAsked) {
    server().keepCase = true;
    server().put("k.txt", "lower", "", true);
    server().put("K.txt", "upper", "", true);
    EXPECT_EQ(server().content("k.txt"), "lower");
    EXPECT_EQ(server().content("K.txt"), "upper");
    // Differs from both stored names in the case of its extension, so an exact lookup finds
    // neither.
    EXPECT_FALSE(server().find("K.TXT"));
}

TEST_F(SyncModuleFixturesTest, ServerPreconditionsAndSwitches) {
    server().put("a.txt", "one", "", true);
    // Gives the code of the KXException thrown by the call, or -1 when nothing is thrown, so a
    // write that wrongly succeeds shows up as a mismatch. Other exception types pass through and
    // fail the test.
    const auto refusedCode = [](const std::function<void()>& call) {
        try {
            call();
        } catch (const KXException& e) {
            return e.getCode();
        }
        return -1;
    };
    EXPECT_EQ(refusedCode([&] { server().put("a.txt", "x", "", true); }), 7) << "If-None-Match over a file";
    // The file stands at 1:1 after its first put, so 1:0 matches no current version. Both kinds of
    // unmet condition give the same code 7; a missing folder gives 9.
    EXPECT_EQ(refusedCode([&] { server().put("a.txt", "x", "1:0", false); }), 7) << "a stale If-Match";
    EXPECT_EQ(refusedCode([&] { server().put("no/a.txt", "x", "", true); }), 9) << "a missing folder";
    EXPECT_EQ(server().content("a.txt"), "one");

    server().refuseByAcl = true;
    try {
        server().mkdir("Shared/");
        // Reached only when mkdir does not throw; without this line a missing refusal would pass
        // unnoticed.
        ADD_FAILURE() << "not refused";
    } catch (const KXACLException& e) {
        EXPECT_EQ(e.getUser(), MemoryServer::kUser);
        EXPECT_EQ(e.getAcl().getUserPermissions(MemoryServer::kUser).permission, KXACL_READ);
    }
    EXPECT_NO_THROW(server().list("", false)) << "reading is allowed";
    // Each switch is turned off before the next is turned on, so that every exception has one
    // possible cause.
    server().refuseByAcl = false;
    server().timeOut = true;
    EXPECT_THROW(server().list("", false), KXTimeoutException);
    server().timeOut = false;
    server().networkDown = true;
    EXPECT_THROW(server().get("a.txt"), KXNetworkException);
    server().networkDown = false;
    server().refuseLogin = true;
    EXPECT_THROW(serverModule->start(), KXAuthenticationException);
    server().refuseLogin = false;

    server().mkdir("Docs/");
    server().putByOtherUser("Docs/new.txt", "theirs");
    server().removeByOtherUser("a.txt");
    // Each change by the other user marks the parent folder, here in the order of the changes:
    // Docs/ for the new file, then the root, written as an empty string, for the removed one.
    EXPECT_EQ(dirtyFolders(), (std::vector<std::string>{"Docs/", ""}));
}

// ---- Uploads ----

TEST_F(SyncModuleFixturesTest, UploadWritesTheRowAfterTheServerStoredIt) {
    context->start();
    ASSERT_TRUE(context->outputQueue().queueCommand(uploadCommand("a.txt", "hello", false)));
    context->wait();
    EXPECT_EQ(server().content("a.txt"), "hello");
    KXFile row;
    ASSERT_TRUE(context->files()->tryGetRecord(KXFile(RVPath("a.txt")), row));
    EXPECT_EQ(row.localState, KXFile::ON_LOCAL);
    EXPECT_EQ(row.remoteState, KXFile::ON_REMOTE);
    EXPECT_EQ(row.etag.toString(), "1:1");
    EXPECT_EQ(row.hash().value, brindle::test::sha256Hex("hello"));
    const auto names = listener->names();
    // Guards the index names.size() - 2 below. The end of the change is reported before the upload
    // itself, so itemUploaded comes last.
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names.front(), "beginItemChanged");
    EXPECT_EQ(names[names.size() - 2], "endItemChanged");
    EXPECT_EQ(names.back(), "itemUploaded");
    EXPECT_DOUBLE_EQ(context->getQueueProcessingProgress(), 1.0);
}

TEST_F(SyncModuleFixturesTest, RefusedUploadLeavesTheRowModifiedAndMarksItsFolder) {
    server().mkdir("Docs/");
    context->start();
    ASSERT_TRUE(context->outputQueue().queueCommand(uploadCommand("Docs/a.txt", "v1", false)));
    // The first upload must be over before the switch is set, or it would be refused as well. The
    // second command also needs its row, which uploadCommand reads from the journal.
    ASSERT_TRUE(listener->waitForCount("endItemChanged", 1));
    server().refuseUpload = true;
    ASSERT_TRUE(context->outputQueue().queueCommand(uploadCommand("Docs/a.txt", "v2", true)));
    context->wait();

    EXPECT_EQ(server().content("Docs/a.txt"), "v1");
    KXFile row;
    ASSERT_TRUE(context->files()->tryGetRecord(KXFile(RVPath("Docs/a.txt")), row));
    EXPECT_EQ(row.hash().value, brindle::test::sha256Hex("v1")) << "the row still describes the server's version";
    EXPECT_EQ(listener->count("notify"), 1u);
    EXPECT_EQ(listener->events()[listener->events().size() - 2].text, "Server reject file Docs/a.txt");
    EXPECT_EQ(dirtyFolders(), std::vector<std::string>{"Docs/"});
    // A refused upload counts towards the back-off, unlike an unmet precondition, which
    // RefusedPreconditionKeepsFileAndRow expects to count 0.
    EXPECT_EQ(context->retryBackoff().failures("Docs/a.txt"), 1);
}

// A failed upload (timeout, network) is neither lost nor retried at once: its row is stamped again,
// its folder marked, and its path comes back once its growing delay has passed.
TEST_F(SyncModuleFixturesTest, FailedUploadRunsAgainAfterItsBackoff) {
    // A synced row from long ago, so that a fresh stamp shows.
    KXFile old{RVPath("a.txt")};
    old.localState = KXFile::ON_MODIFIED;
    old.remoteState = KXFile::ON_REMOTE;
    context->files()->add(old);
    {
        // Sets the stamp directly in the journal's database file through a session of its own,
        // which closes at the end of this block, before the journal is queried again.
        rv::db::RVDBSession journal(rv::db::RVDBSQLiteConnector::NAME, dir.str() + "app/filecache.db", 0);
        journal << "UPDATE files_journal SET updated = '2000-01-01 00:00:00'" << rv::db::now;
    }
    std::vector<KXFile> rows;
    // delta returns the rows stamped after the given time. A stamp from 2000 lies before 2001, so
    // the list is empty until the row is stamped anew.
    context->files()->delta("2001-01-01 00:00:00", rows);
    ASSERT_TRUE(rows.empty());

    server().networkDown = true;
    // Held still, so each delay reads exactly, however long the worker took to fail.
    holdRetryClock();
    context->start();
    KXRetryBackoff& backoff = context->retryBackoff();
    std::vector<milliseconds> delays;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE(attempt);
        // The clock stands still, so this is also the moment of the failure, and due time minus
        // this value is exactly the delay.
        const auto before = retryClock.now();
        ASSERT_TRUE(context->outputQueue().queueCommand(uploadCommand("a.txt", "mine", false)));
        // The upload fails on a worker thread, so the test polls the failure count instead of
        // reading it at once.
        ASSERT_TRUE(waitFor([&] { return backoff.failures("a.txt") == attempt; }));
        const auto due = backoff.dueTime("a.txt");
        ASSERT_TRUE(due);
        delays.push_back(std::chrono::duration_cast<milliseconds>(*due - before));
        EXPECT_FALSE(backoff.isDue("a.txt", before)) << "not at once";
        // Asked for the time of the failure itself, takeDue must hand out nothing, and the path
        // must stay on the list for the check below.
        EXPECT_TRUE(backoff.takeDue(before).empty());
        // What the diff thread does: wait for the due path, then offer it again.
        passRetryDelays();
        // Taking the path does not reset its failure count: the next round expects one failure
        // more, and that is what makes its delay longer.
        ASSERT_TRUE(waitFor([&] { return backoff.takeDue() == std::vector<std::string>{"a.txt"}; }));
    }
    EXPECT_LT(delays[0], delays[1]);
    EXPECT_LT(delays[1], delays[2]);

    rows.clear();
    context->files()->delta("2001-01-01 00:00:00", rows);
    // The stamp moved from 2000 to the present although no upload has succeeded, so a later delta
    // finds the row.
    ASSERT_EQ(rows.size(), 1u) << "the row was stamped again";
    EXPECT_EQ(dirtyFolders(), std::vector<std::string>{""});

    server().networkDown = false;
    ASSERT_TRUE(context->outputQueue().queueCommand(uploadCommand("a.txt", "mine", false)));
    context->wait();
    EXPECT_EQ(server().content("a.txt"), "mine");
    EXPECT_EQ(backoff.failures("a.txt"), 0) << "a success forgets the delay";
    // The three rounds of the loop stay counted as failed after the success, while the counter's
    // outstanding size returns to zero.
    EXPECT_EQ(outputCounter->getActions("ud").failed, 3);
    EXPECT_DOUBLE_EQ(outputCounter->getSize(), 0.0);
}

TEST_F(SyncModuleFixturesTest, UnreadableFileIsLookedAtAgain) {
    KXFile record{RVPath("gone.txt")};
    context->start();
    // Making the stream for a missing file does not fail here; the absence shows only when the
    // command runs.
    ASSERT_TRUE(context->outputQueue().queueCommand(
        OutputCommand(new cmd::KXCCreateFile(record, localModule->getInputStream(RVPath("gone.txt"))))));
    context->wait();
    EXPECT_FALSE(server().exists("gone.txt"));
    // The upload gives up before it announces a change, so the listener sees no beginning that
    // would lack an end.
    EXPECT_EQ(listener->count("beginItemChanged"), 0u);
    EXPECT_EQ(dirtyFolders(), std::vector<std::string>{""});
}

// ---- Downloads ----

TEST_F(SyncModuleFixturesTest, DownloadIsPlacedThenJournalled) {
    server().mkdir("Docs/");
    server().put("Docs/b.txt", "from server", "", true);
    context->start();
    ASSERT_TRUE(context->inputQueue().queueCommand(downloadCommand("Docs/b.txt")));
    context->wait();
    EXPECT_EQ(brindle::test::readAll(dir.path() / "sync/Docs/b.txt"), "from server");
    KXFile row;
    ASSERT_TRUE(context->files()->tryGetRecord(KXFile(RVPath("Docs/b.txt")), row));
    EXPECT_EQ(row.localState, KXFile::ON_LOCAL);
    EXPECT_EQ(row.remoteState, KXFile::ON_REMOTE);
    EXPECT_EQ(row.hash().value, brindle::test::sha256Hex("from server"));
    // The folder took id 1, so the file is 2:1.
    EXPECT_EQ(row.etag.toString(), "2:1");
    // The cache folder itself must remain, because is_empty throws for a path that does not exist.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "sync/.kestrix.cache")) << "the cache file was moved";
    EXPECT_EQ(listener->names().back(), "endItemChanged");
}

TEST_F(SyncModuleFixturesTest, LocalChangesAreNeverOverwrittenOrDeleted) {
    server().put("c.txt", "server", "", true);
    brindle::test::writeText(dir.path() / "sync/c.txt", "local edit");
    context->start();
    KXFile unknown{RVPath("c.txt")};
    // The file has no journal row, so its text was never synced. The delete is queued first and
    // must leave the file alone; had it removed the file, the download would find nothing to keep
    // as a local copy.
    ASSERT_TRUE(context->inputQueue().queueCommand(InputCommand(new cmd::KXCDeleteFile(unknown))));
    ASSERT_TRUE(context->inputQueue().queueCommand(downloadCommand("c.txt")));
    context->wait();
    EXPECT_EQ(brindle::test::readAll(dir.path() / "sync/c (Local Copy).txt"), "local edit");
    EXPECT_EQ(brindle::test::readAll(dir.path() / "sync/c.txt"), "server");
    EXPECT_EQ(listener->count("itemDeleted"), 0u);
    EXPECT_EQ(dirtyFolders(), std::vector<std::string>{""});
}

// Just before a download replaces a local file it looks at it again: only the synced version is
// replaced; a file with the download's content is paired with it; anything else is kept as its
// " (Local Copy)" and its folder marked, so that the copy uploads.
struct ReplaceCase {
    const char* name;
    const char* row;    // the row's content: its hash at local state 1; nullptr: no row; "" : local 0
    const char* local;  // the local file's content when the download runs; nullptr: none
    bool link;          // a symbolic link stands at the path instead
    const char* copy;   // what the " (Local Copy)" holds; nullptr: no copy
    bool marked;
};

// The download brings "new" in every row. With a row of "old", a local "old" matches the row's
// hash and is replaced, while "edited" does not and is moved aside. In these rows a folder is
// marked exactly when a copy is made. The empty copy text of the link row only says that a copy is
// expected; its content is not compared.
const ReplaceCase kReplaceCases[] = {
    {"SyncedVersionIsReplaced", "old", "old", false, nullptr, false},
    {"EditAfterQueuingIsKept", "old", "edited", false, "edited", true},
    {"NoLocalFileIsPlaced", "old", nullptr, false, nullptr, false},
    {"UnknownFileWithTheSameContentIsPaired", nullptr, "new", false, nullptr, false},
    {"RowAtLocalZeroWithTheSameContentIsPaired", "", "new", false, nullptr, false},
    {"RowAtLocalZeroWithOtherContentIsKept", "", "other", false, "other", true},
    {"LinkAtThePathCountsAsChanged", "old", nullptr, true, "", true},
};

class DownloadRecheckTest : public SyncModuleFixturesTest, public ::testing::WithParamInterface<ReplaceCase> {};

TEST_P(DownloadRecheckTest, ReplacesOnlyTheSyncedVersion) {
    const ReplaceCase& c = GetParam();
    server().mkdir("Docs/");
    server().put("Docs/f.txt", "new", "", true);
    const std::filesystem::path file = dir.path() / "sync/Docs/f.txt";
    std::filesystem::create_directories(file.parent_path());
    // A null pointer means no journal row at all, while an empty string means a row whose local
    // side is unknown. The two must stay distinct.
    if (c.row) {
        const std::string content = c.row;
        context->files()->update(
            KXFile(RVPath("Docs/f.txt")),
            [content](KXFile& row) {
                row.localState = content.empty() ? KXFile::ON_UNKNOWN : KXFile::ON_LOCAL;
                row.remoteState = KXFile::ON_MODIFIED;
                // A row at local state 0 gets no hash, so there is no synced version to compare
                // with and only equality with the download can pair the file.
                if (!content.empty())
                    row.hash(KXHash(brindle::test::sha256Hex(content), 0));
            },
            true);
    }
    if (c.local)
        brindle::test::writeText(file, c.local);
    if (c.link) {
        // The link's target lies outside the sync folder. A download that wrote through the link
        // would change this file, which is why its text is checked at the end.
        brindle::test::writeText(dir.path() / "outside.txt", "outside");
        std::filesystem::create_symlink(dir.path() / "outside.txt", file);
    }
    context->start();
    ASSERT_TRUE(context->inputQueue().queueCommand(downloadCommand("Docs/f.txt")));
    context->wait();

    EXPECT_EQ(brindle::test::readAll(file), "new");
    EXPECT_FALSE(std::filesystem::is_symlink(file));
    const std::filesystem::path copy = dir.path() / "sync/Docs/f (Local Copy).txt";
    if (c.copy && c.link) {
        EXPECT_TRUE(std::filesystem::is_symlink(copy));
    } else if (c.copy) {
        EXPECT_EQ(brindle::test::readAll(copy), c.copy);
    } else {
        // symlink_status looks at the link itself. A plain exists follows it and would report a
        // dangling link as absent.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(copy)));
    }
    if (c.link) {
        EXPECT_EQ(brindle::test::readAll(dir.path() / "outside.txt"), "outside");
    }
    // Every case ends with the same row, whether the file was placed, replaced or only paired:
    // both sides present and the hash of "new".
    KXFile row;
    ASSERT_TRUE(context->files()->tryGetRecord(KXFile(RVPath("Docs/f.txt")), row));
    EXPECT_EQ(row.localState, KXFile::ON_LOCAL);
    EXPECT_EQ(row.remoteState, KXFile::ON_REMOTE);
    EXPECT_EQ(row.hash().value, brindle::test::sha256Hex("new"));
    EXPECT_EQ(dirtyFolders(), c.marked ? std::vector<std::string>{"Docs/"} : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, DownloadRecheckTest, ::testing::ValuesIn(kReplaceCases),
                         [](const ::testing::TestParamInfo<ReplaceCase>& info) { return info.param.name; });

// Deletes: a file goes only in its synced version; a folder loses only such files and the folders
// they leave empty, and a folder kept so is to be created again where it was deleted.
TEST_F(SyncModuleFixturesTest, LocalDeletesTakeOnlySyncedVersions) {
    // Writes a file and a row with the matching hash, deleted on the server: the state in which a
    // local delete is due. Text written to the file afterwards no longer matches the row and so
    // counts as an edit.
    const auto synced = [this](const std::string& path, const std::string& text) {
        std::filesystem::create_directories((dir.path() / "sync" / path).parent_path());
        brindle::test::writeText(dir.path() / "sync" / path, text);
        context->files()->update(
            KXFile(RVPath(path)),
            [text](KXFile& row) {
                row.localState = KXFile::ON_LOCAL;
                row.remoteState = KXFile::ON_DELETED;
                row.hash(KXHash(brindle::test::sha256Hex(text), 0));
            },
            true);
    };
    // The returned record is what a folder delete command needs; the rows of subfolders are made
    // only for the journal.
    const auto folderRow = [this](const std::string& path) {
        KXFile folder{RVPath(path)};
        folder.isDirectory = true;
        context->files()->update(
            folder,
            [](KXFile& row) {
                row.localState = KXFile::ON_LOCAL;
                row.remoteState = KXFile::ON_DELETED;
            },
            true);
        return folder;
    };
    synced("a.txt", "a");
    synced("b.txt", "b");
    brindle::test::writeText(dir.path() / "sync/b.txt", "b edited");
    // Clean/ holds nothing but synced files, one of them in a subfolder, so it can go completely.
    // Mixed/ has a synced file and a subfolder that may go, next to an edited file and one without
    // a row that must stay.
    const KXFile clean = folderRow("Clean/");
    folderRow("Clean/sub/");
    synced("Clean/one.txt", "1");
    synced("Clean/sub/two.txt", "2");
    const KXFile mixed = folderRow("Mixed/");
    folderRow("Mixed/done/");
    synced("Mixed/gone.txt", "g");
    synced("Mixed/done/x.txt", "x");
    synced("Mixed/edited.txt", "e");
    brindle::test::writeText(dir.path() / "sync/Mixed/edited.txt", "e edited");
    brindle::test::writeText(dir.path() / "sync/Mixed/unknown.txt", "never synced");

    context->start();
    for (const char* path : {"a.txt", "b.txt"})
        ASSERT_TRUE(context->inputQueue().queueCommand(InputCommand(new cmd::KXCDeleteFile(KXFile(RVPath(path))))));
    // One command covers the whole tree: the files and subfolders below get no commands of their
    // own.
    ASSERT_TRUE(context->inputQueue().queueCommand(InputCommand(new cmd::KXCDeleteDir(clean))));
    ASSERT_TRUE(context->inputQueue().queueCommand(InputCommand(new cmd::KXCDeleteDir(mixed))));
    context->wait();

    const auto exists = [this](const std::string& path) { return std::filesystem::exists(dir.path() / "sync" / path); };
    const auto hasRow = [this](const std::string& path) {
        KXFile row;
        return context->files()->tryGetRecord(KXFile(RVPath(path)), row);
    };
    EXPECT_FALSE(exists("a.txt"));
    EXPECT_FALSE(hasRow("a.txt"));
    EXPECT_EQ(brindle::test::readAll(dir.path() / "sync/b.txt"), "b edited");
    EXPECT_FALSE(exists("Clean"));
    EXPECT_FALSE(hasRow("Clean/sub/two.txt"));
    EXPECT_FALSE(exists("Mixed/gone.txt"));
    EXPECT_FALSE(exists("Mixed/done"));
    EXPECT_FALSE(hasRow("Mixed/done/x.txt"));
    EXPECT_EQ(brindle::test::readAll(dir.path() / "sync/Mixed/edited.txt"), "e edited");
    EXPECT_EQ(brindle::test::readAll(dir.path() / "sync/Mixed/unknown.txt"), "never synced");
    KXFile kept;
    ASSERT_TRUE(context->files()->tryGetRecord(KXFile(RVPath("Mixed/")), kept));
    EXPECT_EQ(kept.localState, KXFile::ON_LOCAL);
    EXPECT_EQ(kept.remoteState, KXFile::ON_UNKNOWN) << "to be created on the server again";
    const std::vector<std::string> dirty = dirtyFolders();
    // Searches for the two folders instead of comparing the whole list, so their order and further
    // marks do not matter.
    EXPECT_NE(std::find(dirty.begin(), dirty.end(), "Mixed/"), dirty.end());
    EXPECT_NE(std::find(dirty.begin(), dirty.end(), ""), dirty.end());
    EXPECT_EQ(listener->count("directoryDeleted"), 1u) << "only the folder that went";
    // The one itemDeleted is for a.txt. Files that go as part of a folder delete are not reported
    // singly, and the one directoryDeleted is for Clean/, not for Clean/sub/ or Mixed/done/.
    EXPECT_EQ(listener->count("itemDeleted"), 1u);
}

// A server folder delete takes only the files still in the version their rows know; a folder kept
// so comes down again.
TEST_F(SyncModuleFixturesTest, ServerFolderDeleteTakesOnlyKnownVersions) {
    server().mkdir("Team/");
    server().mkdir("Team/old/");
    // The tags come from the returned items. Those of the folders are written out below as 1:1 and
    // 2:1, because the two mkdir calls come first and take ids 1 and 2.
    const MemoryServer::Item known = server().put("Team/old/known.txt", "k", "", true);
    const MemoryServer::Item plan = server().put("Team/plan.txt", "p", "", true);
    // Makes a row that is deleted locally and still present on the server, with the tag last
    // known: what is left after the user deletes a folder.
    const auto row = [this](const std::string& path, const std::string& etag, bool directory) {
        KXFile record{RVPath(path)};
        record.isDirectory = directory;
        context->files()->update(
            record,
            [etag](KXFile& r) {
                r.localState = KXFile::ON_DELETED;
                r.remoteState = KXFile::ON_REMOTE;
                r.etag = KXHash(etag);
            },
            true);
        return record;
    };
    const KXFile team = row("Team/", "1:1", true);
    row("Team/old/", "2:1", true);
    row("Team/old/known.txt", known.etag(), false);
    row("Team/plan.txt", plan.etag(), false);
    // Raises the file's version, so the tag in its row is out of date. The next call adds a file
    // that has no row at all.
    server().putByOtherUser("Team/plan.txt", "changed by bob");
    server().putByOtherUser("Team/theirs.txt", "added by bob");

    context->files()->clearMemdb();
    context->start();
    ASSERT_TRUE(context->outputQueue().queueCommand(OutputCommand(new cmd::KXCDeleteDir(team))));
    context->wait();
    // The subfolder goes because its one file was still in its known version; the two files from
    // the other user keep Team/ itself in place.
    EXPECT_FALSE(server().exists("Team/old/"));
    EXPECT_EQ(server().content("Team/plan.txt"), "changed by bob");
    EXPECT_EQ(server().content("Team/theirs.txt"), "added by bob");
    KXFile kept;
    ASSERT_TRUE(context->files()->tryGetRecord(KXFile(RVPath("Team/")), kept));
    EXPECT_EQ(kept.localState, KXFile::ON_UNKNOWN) << "what stays comes down again";
    EXPECT_EQ(kept.remoteState, KXFile::ON_REMOTE);
    // The folder named by the command is still there, so no deletion is reported, not even for the
    // subfolder that went.
    EXPECT_EQ(listener->count("directoryDeleted"), 0u);
    const std::vector<std::string> dirty = dirtyFolders();
    EXPECT_NE(std::find(dirty.begin(), dirty.end(), "Team/"), dirty.end());
}

// A write whose condition the server's copy no longer meets (412) keeps the local file and its row
// and marks the folder. The next listing then sees the server's change: a conflict for an update or
// a delete, the first-contact check for a create; never a download over the local version.
TEST_F(SyncModuleFixturesTest, RefusedPreconditionKeepsFileAndRow) {
    struct Case {
        const char* name;
        const char* path;
        KXFile::State local;  // the row's local state; remote state 2 (synced before) unless 1: a create
        const char* server;   // what the server holds when the write runs
        KXFile::State nextLocal;
        KXFile::State nextRemote;
    };
    // Only the create over equal content settles at once, as present on both sides. Where the
    // contents differ, both sides end as modified, and a local delete stays a delete against a
    // modified server file.
    const Case cases[] = {
        {"update over a server change", "u.txt", KXFile::ON_MODIFIED, "changed by bob", KXFile::ON_MODIFIED,
         KXFile::ON_MODIFIED},
        {"create over the same content", "s.txt", KXFile::ON_LOCAL, "mine", KXFile::ON_LOCAL, KXFile::ON_REMOTE},
        {"create over other content", "o.txt", KXFile::ON_LOCAL, "theirs", KXFile::ON_MODIFIED, KXFile::ON_MODIFIED},
        {"delete over a server change", "d.txt", KXFile::ON_DELETED, "changed by bob", KXFile::ON_DELETED,
         KXFile::ON_MODIFIED},
    };
    // Used only for its listing step, which the test calls directly after each refusal.
    KXDiffPool pool(serverModule, localModule, context);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.path;
        const bool create = c.local == KXFile::ON_LOCAL;
        KXFile record{RVPath(path)};
        record.localState = c.local;
        record.remoteState = create ? KXFile::ON_UNKNOWN : KXFile::ON_REMOTE;
        record.hash(KXHash(brindle::test::sha256Hex("mine"), 0));
        // A file synced before starts as v1 on the server, and the row takes its tag. A create
        // leaves the tag empty and the server without the file until the other user's write below.
        if (!create)
            record.etag = KXHash(server().put(path, "v1", "", true).etag());
        if (c.local != KXFile::ON_DELETED)
            brindle::test::writeText(dir.path() / "sync" / path, "mine");
        context->files()->update(record, [record](KXFile& row) { row = record; }, true);
        // Read back from the journal, so that the comparison after the refusal is between two
        // stored rows.
        KXFile before;
        ASSERT_TRUE(context->files()->tryGetRecord(record, before));
        OutputCommand command;
        if (c.local == KXFile::ON_DELETED)
            command = OutputCommand(new cmd::KXCDeleteFile(before));
        else if (create)
            command = OutputCommand(new cmd::KXCCreateFile(before, localModule->getInputStream(RVPath(path))));
        else
            command = OutputCommand(new cmd::KXCUpdateFile(before, localModule->getInputStream(RVPath(path))));
        // Comes after the command was built with the old tag and before it runs, so the condition
        // is already unmet when the request reaches the server.
        server().putByOtherUser(path, c.server);
        context->files()->clearMemdb();
        context->start();
        ASSERT_TRUE(context->outputQueue().queueCommand(std::move(command)));
        context->wait();

        EXPECT_EQ(server().content(path), c.server);
        if (c.local != KXFile::ON_DELETED) {
            EXPECT_EQ(brindle::test::readAll(dir.path() / "sync" / path), "mine");
        }
        KXFile after;
        ASSERT_TRUE(context->files()->tryGetRecord(record, after));
        // The four comparisons pin the whole decision: had the refused write touched a state, the
        // tag or the hash, the next listing could take the local version for synced.
        EXPECT_EQ(after.localState, before.localState);
        EXPECT_EQ(after.remoteState, before.remoteState);
        EXPECT_EQ(after.etag, before.etag);
        EXPECT_EQ(after.hash(), before.hash());
        EXPECT_EQ(dirtyFolders(), std::vector<std::string>{""});
        EXPECT_EQ(context->retryBackoff().failures(path), 0) << "not a failure to back off";

        // Run only after the checks above, because the listing is what changes the row's states.
        pool.listDirtyDirectory("");
        ASSERT_TRUE(context->files()->tryGetRecord(record, after));
        EXPECT_EQ(after.localState, c.nextLocal);
        EXPECT_EQ(after.remoteState, c.nextRemote);
    }
}

// The server refuses to create a folder when the account lacks bind-collection; the refusal is set
// aside for the root check like any access-list refusal.
TEST_F(SyncModuleFixturesTest, FolderCreationNeedsBindCollection) {
    // Grants everything the test needs except kBindCollection. The right to add files, kBindItem,
    // is there and must not be enough to create a folder.
    server().accountMask = KXWebDavACL::kLookup | KXWebDavACL::kReadContent | KXWebDavACL::kWriteContent |
                           KXWebDavACL::kBindItem;
    KXFile folder{RVPath("Team/")};
    folder.isDirectory = true;
    folder.localState = KXFile::ON_LOCAL;
    context->start();
    ASSERT_TRUE(context->outputQueue().queueCommand(OutputCommand(new cmd::KXCCreateDir(folder))));
    context->wait();
    EXPECT_FALSE(server().exists("Team/"));
    auto refused = context->outputQueue().takeRefusedCommands();
    // Fatal on a mismatch, since front() on an empty list would be undefined. Each entry pairs the
    // refused command with its exception.
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_THROW(std::rethrow_exception(refused.front().second), KXACLException);

    // With only this one right added the same call succeeds, so its absence was the sole cause of
    // the refusal.
    server().accountMask |= KXWebDavACL::kBindCollection;
    EXPECT_NO_THROW(server().mkdir("Team/"));
}

// A full disk stops the input queue and reaches the runtime; the next start after the pause runs.
TEST_F(SyncModuleFixturesTest, FullDiskStopsTheQueueAndAStartAfterThePauseRuns) {
    // Atomic, because the handler may run on a different thread from the test that polls the
    // count.
    std::atomic<int> relayed{0};
    context->exceptionRelay.handler = [&relayed](std::exception_ptr e) {
        // Only the out-of-storage exception raises the count. Anything else is swallowed, and the
        // wait below then runs out and fails the test.
        try {
            std::rethrow_exception(e);
        } catch (const rv::RVOutOfStorageException& full) {
            EXPECT_EQ(full.getCode(), 2);
            // The 4 bytes of "data".
            EXPECT_EQ(full.required, 4u);
            ++relayed;
        } catch (...) {
        }
    };
    server().put("d.txt", "data", "", true);
    server().put("e.txt", "more", "", true);
    // 100 bytes would hold the 4-byte file, yet the download is expected to be refused, so the
    // executor asks for more room than the file itself takes.
    localModule->localExecutor().setFreeSpaceProbeForTesting([](const RVPath&) -> uint64_t { return 100; });
    // Both downloads are queued before the start, so that the second is still waiting when the
    // first one fails and has to be dropped with it.
    ASSERT_TRUE(context->inputQueue().queueCommand(downloadCommand("d.txt")));
    ASSERT_TRUE(context->inputQueue().queueCommand(downloadCommand("e.txt")));
    context->start();
    // Waits for both effects, since the relayed exception and the end of the queue need not show
    // at the same moment. The count must be exactly 1: the dropped download raises no exception of
    // its own.
    ASSERT_TRUE(waitFor([&] { return relayed == 1 && context->inputQueue().terminated; }));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "sync/d.txt"));
    EXPECT_DOUBLE_EQ(inputCounter->getSize(), 0.0) << "the dropped downloads left the counter";
    EXPECT_EQ(inputCounter->getActions("ud").processing, 0);
    EXPECT_EQ(inputCounter->getActions("ud").scheduled, 0);

    context->forceStopAndClear();  // the handler's pause
    // Removes the 100-byte answer before the restart, or the next download would stop the queue
    // again.
    localModule->localExecutor().setFreeSpaceProbeForTesting(nullptr);
    context->start();  // the user's resume
    // The test queues the file again itself, for the earlier commands were dropped and do not come
    // back with the start.
    ASSERT_TRUE(context->inputQueue().queueCommand(downloadCommand("d.txt")));
    context->wait();
    EXPECT_EQ(brindle::test::readAll(dir.path() / "sync/d.txt"), "data");
}

}  // namespace
}  // namespace kx
