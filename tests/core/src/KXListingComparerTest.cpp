// The four listing comparers over real listings (a temporary folder, the in-memory server, the
// journal file): one table per comparer, row and listing entry in, journal change and stamp out.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "core/src/KXListingComparer.h"
#include "tests/core/src/DiffPoolFixture.h"
#include "tests/support/InChild.h"
#include "tests/support/WaitFor.h"
#include "tests/core/src/StateLetters.h"

namespace kx::test {
namespace {

using rv::fs::RVPath;
using namespace states;

// The two contents must differ so that their hashes do: a table row built from kOther then stands
// for a file that no longer holds what was last recorded.
constexpr char kLocal[] = "local content";
constexpr char kOther[] = "other content";

// How the server reports the file's hash. UpperCase and Digits63 replace the text it sends, while
// Withheld makes it send none. The expected result for 63 digits is the same as for a withheld
// hash.
enum class ServerHash { Normal, Withheld, UpperCase, Digits63 };

// One table row: the journal row, the local file and the server file before the comparison, then
// the journal row wanted after it. Both file comparers share the type, so each table leaves at its
// default what its comparer has no use for.
struct FileCase {
    const char* name;
    // When false, no row is put and the four row fields below are not read, so their values in
    // such a case mean nothing.
    bool hasRow;
    S rowLocal, rowRemote;
    const char* rowHashOf;  // content whose hash the row holds; nullptr: empty hash
    const char* rowEtag;    // "" for none
    const char* local;      // local file content; nullptr: no local file
    const char* server;     // server file content; nullptr: no server file
    // Read only when there is a server file.
    ServerHash serverHash;
    bool deselected;
    S wantLocal, wantRemote;
    // Unlike a null wantEtag, a null here is still checked: the row must then hold an empty hash.
    const char* wantHashOf;  // nullptr: empty
    const char* wantEtag;    // nullptr: not checked
    // Whether the comparer wrote the row as a change. A row left alone must keep the old stamp, so
    // this catches needless writes that the states alone would not show.
    bool wantStamped;
};

// The test framework builds the test's name from this, so a case name may hold only letters and
// digits and must be unique within its table.
std::string caseName(const ::testing::TestParamInfo<FileCase>& info) { return info.param.name; }

// Holds the steps common to both directions. Each direction derives its own empty class, because a
// table is run against every parameterised test of its suite and the two tables expect different
// things.
class FileComparerTest : public DiffPoolTest, public ::testing::WithParamInterface<FileCase> {
protected:
    // Builds the state in which the comparer finds both sides. It must run before a listing is
    // taken, since the tests compare listings read from the folder, the server and the journal.
    void arrange(const FileCase& c) {
        if (c.local)
            writeLocal("a.txt", c.local);
        if (c.server) {
            // The tag follows from this being the first file put on a fresh server. The tables
            // rely on it: a row with "1:1" matches the server, while "1:0", "1:5" or "7:1" does
            // not.
            server().put("a.txt", c.server, "", true);  // etag "1:1"
            const std::string hash = brindle::test::sha256Hex(c.server);
            // This switch belongs to the server as a whole, whereas setHashText below changes the
            // one file.
            if (c.serverHash == ServerHash::Withheld)
                server().withholdHash = true;
            std::string upper = hash;
            // The cast to unsigned char is needed because toupper is undefined for negative
            // values. Only the letters a to f change, so the text still names the same hash.
            for (char& ch : upper)
                ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            if (c.serverHash == ServerHash::UpperCase)
                server().setHashText("a.txt", upper);
            // Dropping the first of the 64 digits leaves 63, which is too short for a SHA-256
            // hash.
            if (c.serverHash == ServerHash::Digits63)
                server().setHashText("a.txt", hash.substr(1));
        }
        if (c.hasRow)
            putRow("a.txt", c.rowLocal, c.rowRemote, c.rowHashOf ? hashOf(c.rowHashOf) : KXHash(), c.rowEtag);
        if (c.deselected)
            context->getBlacklist()->insert(RVPath("a.txt"));
        // Must come last: check() tells a written row from an untouched one by comparing with
        // kOldStamp, so a row put after this would count as stamped whatever the comparer did.
        ageRows();
    }
    // The missing-row assertion leaves only this function, so the caller goes on with its own
    // checks after it fails.
    void check(const FileCase& c) {
        const KXFile after = row("a.txt");
        ASSERT_FALSE(after.path.empty()) << "a row for a.txt";
        EXPECT_EQ(after.localState, c.wantLocal);
        EXPECT_EQ(after.remoteState, c.wantRemote);
        EXPECT_EQ(after.hash(), c.wantHashOf ? hashOf(c.wantHashOf) : KXHash());
        // The guard also keeps a null pointer out of the string comparison.
        if (c.wantEtag) {
            EXPECT_EQ(after.etag.toString(), c.wantEtag);
        }
        EXPECT_EQ(after.updated != kOldStamp, c.wantStamped) << "updated " << after.updated;
    }
};

// ---- local files / journal file rows ----

class LocalFileComparerTest : public FileComparerTest {};

// No case in this table has a server file. What is known of the server comes from the row alone:
// its remote state, its tag and the hash it holds.
TEST_P(LocalFileComparerTest, RowAndListingGiveJournalChange) {
    const FileCase& c = GetParam();
    arrange(c);
    rv::RVAutoPtr<KXIDirectoryList> local = localModule->getDirectoryList(RVPath(""));
    rv::RVAutoPtr<KXIDirectoryList> rows = journal().getDirectoryList(RVPath(""));
    KXDiffFileLocalToDatabase comparer(context, local, rows);
    comparer.compareListings(local->files, rows->files);
    check(c);
    // A skipped file would leave its row as it was and could pass for an unchanged one, so the
    // cases wanting no stamp need this check too.
    EXPECT_TRUE(comparer.skipped.empty());
}

// At first contact the row's hash decides. A U, R row holding the hash of kLocal becomes L, R when
// the file holds kLocal, but a row holding kOther becomes M, M and takes the local hash. With an
// empty hash there is nothing to compare and the row waits as U, R, whereas an L, R row without a
// hash becomes M. A missing file turns L or M into D but leaves U alone, as it was not there
// before.
INSTANTIATE_TEST_SUITE_P(
    Table, LocalFileComparerTest,
    ::testing::Values(
        FileCase{"NewFileIsHashed", false, U, U, nullptr, "", kLocal, nullptr, ServerHash::Normal, false, L, U, kLocal,
                 nullptr, true},
        FileCase{"FirstContactSameContentIsSynced", true, U, R, kLocal, "1:1", kLocal, nullptr, ServerHash::Normal,
                 false, L, R, kLocal, "1:1", true},
        FileCase{"FirstContactOtherContentIsBothModified", true, U, R, kOther, "1:1", kLocal, nullptr,
                 ServerHash::Normal, false, M, M, kLocal, "1:1", true},
        FileCase{"FirstContactWithoutServerHashWaits", true, U, R, nullptr, "1:1", kLocal, nullptr, ServerHash::Normal,
                 false, U, R, nullptr, "1:1", false},
        FileCase{"FirstContactServerUnknownKeepsLocalHash", true, U, U, nullptr, "", kLocal, nullptr,
                 ServerHash::Normal, false, L, U, kLocal, nullptr, true},
        FileCase{"UnchangedSyncedFileStays", true, L, R, kLocal, "1:1", kLocal, nullptr, ServerHash::Normal, false, L,
                 R, kLocal, "1:1", false},
        FileCase{"ChangedContentIsModified", true, L, R, kOther, "1:1", kLocal, nullptr, ServerHash::Normal, false, M,
                 R, kLocal, "1:1", true},
        FileCase{"RowWithoutHashIsModified", true, L, R, nullptr, "1:1", kLocal, nullptr, ServerHash::Normal, false,
                 M, R, kLocal, nullptr, true},
        FileCase{"ReturnedFileWithOtherContentIsModified", true, D, R, kOther, "1:1", kLocal, nullptr,
                 ServerHash::Normal, false, M, R, kLocal, "1:1", true},
        FileCase{"ReturnedFileWithSyncedContentIsPresent", true, D, D, kLocal, "1:1", kLocal, nullptr,
                 ServerHash::Normal, false, L, D, kLocal, "1:1", true},
        FileCase{"GoneFileIsDeleted", true, L, R, kLocal, "1:1", nullptr, nullptr, ServerHash::Normal, false, D, R,
                 kLocal, nullptr, true},
        FileCase{"ModifiedGoneFileIsDeleted", true, M, R, kLocal, "1:1", nullptr, nullptr, ServerHash::Normal, false,
                 D, R, kLocal, nullptr, true},
        FileCase{"NeverLocalRowStays", true, U, R, kLocal, "1:1", nullptr, nullptr, ServerHash::Normal, false, U, R,
                 kLocal, nullptr, false},
        FileCase{"DeselectedFileIsNotDeleted", true, L, R, kLocal, "1:1", kLocal, nullptr, ServerHash::Normal, true, L,
                 R, kLocal, nullptr, false}),
    caseName);

// ---- journal file rows / server files ----

class RemoteFileComparerTest : public FileComparerTest {};

// The journal is now the first side and the server the second, both in the constructor and in
// compareListings. The local file is not listed here; the row's local state and hash speak for it.
TEST_P(RemoteFileComparerTest, RowAndListingGiveJournalChange) {
    const FileCase& c = GetParam();
    arrange(c);
    rv::RVAutoPtr<KXIDirectoryList> rows = journal().getDirectoryList(RVPath(""));
    rv::RVAutoPtr<KXIDirectoryList> remote =
        serverModule->getDirectoryList(RVPath(""), false, true, KXIDirectoryList::LIST_ALL);
    KXDiffFileDatabaseToRemote comparer(context, rows, remote);
    comparer.compareListings(rows->files, remote->files);
    check(c);
}

// Tags are compared for equality, not order: rows with "1:0", "1:5" and "7:1" all become M against
// "1:1". An L, R row does so even when the hashes agree, but with local state M equal hashes
// settle it as L, R. If they differ, the result is M, M and the row keeps the local hash. Without
// a usable server hash a first contact drops to U, R with an empty hash, the very row that the
// local comparer leaves waiting.
INSTANTIATE_TEST_SUITE_P(
    Table, RemoteFileComparerTest,
    ::testing::Values(
        FileCase{"NewServerFileTakesItsHash", false, U, U, nullptr, "", nullptr, kLocal, ServerHash::Normal, false, U,
                 R, kLocal, "1:1", true},
        FileCase{"FirstContactSameContentIsSynced", true, L, U, kLocal, "", kLocal, kLocal, ServerHash::Normal, false,
                 L, R, kLocal, "1:1", true},
        FileCase{"FirstContactOtherContentIsBothModified", true, L, U, kOther, "", kOther, kLocal, ServerHash::Normal,
                 false, M, M, kOther, "1:1", true},
        FileCase{"FirstContactWithoutServerHashWaitsForDownload", true, L, U, kLocal, "", kLocal, kLocal,
                 ServerHash::Withheld, false, U, R, nullptr, "1:1", true},
        FileCase{"UpperCaseServerHashCompares", true, L, U, kLocal, "", kLocal, kLocal, ServerHash::UpperCase, false, L,
                 R, kLocal, "1:1", true},
        FileCase{"ServerHashOf63DigitsIsNone", true, L, U, kLocal, "", kLocal, kLocal, ServerHash::Digits63, false, U,
                 R, nullptr, "1:1", true},
        FileCase{"UnknownLocalTakesServerHash", true, U, U, kOther, "", nullptr, kLocal, ServerHash::Normal, false, U,
                 R, kLocal, "1:1", true},
        FileCase{"SameTagStays", true, L, R, kLocal, "1:1", kLocal, kLocal, ServerHash::Normal, false, L, R, kLocal,
                 "1:1", false},
        FileCase{"HigherVersionIsModified", true, L, R, kLocal, "1:0", kLocal, kLocal, ServerHash::Normal, false, L, M,
                 kLocal, "1:1", true},
        FileCase{"NewTagValueIsModified", true, L, R, kLocal, "7:1", kLocal, kLocal, ServerHash::Normal, false, L, M,
                 kLocal, "1:1", true},
        FileCase{"LowerVersionIsModified", true, L, R, kLocal, "1:5", kLocal, kLocal, ServerHash::Normal, false, L, M,
                 kLocal, "1:1", true},
        FileCase{"BothChangedToOneContentIsSynced", true, M, R, kLocal, "1:0", kLocal, kLocal, ServerHash::Normal,
                 false, L, R, kLocal, "1:1", true},
        FileCase{"BothModifiedToOneContentIsSynced", true, M, M, kLocal, "1:1", kLocal, kLocal, ServerHash::Normal,
                 false, L, R, kLocal, "1:1", true},
        FileCase{"BothChangedToOtherContentsIsModified", true, M, R, kOther, "1:0", kOther, kLocal,
                 ServerHash::Normal, false, M, M, kOther, "1:1", true},
        FileCase{"ReturnedServerFileIsModified", true, D, D, kLocal, "1:0", nullptr, kLocal, ServerHash::Normal, false,
                 D, M, kLocal, "1:1", true},
        FileCase{"GoneFromServerIsDeleted", true, L, R, kLocal, "1:1", kLocal, nullptr, ServerHash::Normal, false, L,
                 D, kLocal, "1:1", true},
        FileCase{"NeverOnServerRowStays", true, L, U, kLocal, "", kLocal, nullptr, ServerHash::Normal, false, L, U,
                 kLocal, nullptr, false},
        FileCase{"DeselectedFileIsNotDeleted", true, L, R, kLocal, "1:1", kLocal, kLocal, ServerHash::Normal, true, L,
                 R, kLocal, "1:1", false}),
    caseName);

TEST_F(DiffPoolTest, ServerTagChangeOnRealServerFlow) {
    // Replaced (new id) and rolled back (lower version) files both come back as server changes.
    server().put("a.txt", kLocal, "", true);
    // The second file put gets "2:1", so both rows below start out equal to the server and the
    // retagging is the only difference.
    server().put("b.txt", kLocal, "", true);
    putRow("a.txt", L, R, hashOf(kLocal), "1:1");
    putRow("b.txt", L, R, hashOf(kLocal), "2:1");
    // Both tags must change before the server listing is taken, as the comparer sees only what
    // that listing holds.
    server().retag("a.txt", 40, 1);
    server().retag("b.txt", 2, 0);
    rv::RVAutoPtr<KXIDirectoryList> rows = journal().getDirectoryList(RVPath(""));
    rv::RVAutoPtr<KXIDirectoryList> remote =
        serverModule->getDirectoryList(RVPath(""), false, true, KXIDirectoryList::LIST_ALL);
    KXDiffFileDatabaseToRemote(context, rows, remote).compareListings(rows->files, remote->files);
    EXPECT_EQ(row("a.txt").remoteState, M);
    EXPECT_EQ(row("a.txt").etag.toString(), "40:1");
    EXPECT_EQ(row("b.txt").remoteState, M);
    // The lower version is stored as it came. Had the row kept "2:1", the next comparison would
    // find a difference again.
    EXPECT_EQ(row("b.txt").etag.toString(), "2:0");
}

// ---- directories ----

TEST_F(DiffPoolTest, LocalDirectoryComparerTable) {
    // New/ has no row and Known/ has one, while Gone/ and NeverHere/ below have rows but no
    // folder. Together they cover both ways a side can be missing.
    std::filesystem::create_directories(dir.path() / "sync" / "New");
    std::filesystem::create_directories(dir.path() / "sync" / "Known");
    putRow("Known/", U, R);
    putRow("Gone/", L, R);
    // This row is not among the root's directories, so it can change only if the comparer carries
    // the loss of Gone/ down to what lies beneath it.
    putRow("Gone/in.txt", L, R, hashOf(kLocal));
    putRow("NeverHere/", U, R);
    ageRows();
    rv::RVAutoPtr<KXIDirectoryList> local = localModule->getDirectoryList(RVPath(""));
    rv::RVAutoPtr<KXIDirectoryList> rows = journal().getDirectoryList(RVPath(""));
    KXDiffDirectoryLocalToDatabase comparer(context, local, rows);
    comparer.compareListings(local->dirs, rows->dirs);

    struct Want {
        const char* path;
        S local, remote;
        bool stamped;
    };
    // Gone/ and NeverHere/ are equally absent from the disk. The row's local state tells them
    // apart: L becomes D, while U stays as it is and gets no stamp.
    for (const Want& want : {Want{"New/", L, U, true}, Want{"Known/", L, R, true}, Want{"Gone/", D, R, true},
                             Want{"Gone/in.txt", D, R, true}, Want{"NeverHere/", U, R, false}}) {
        SCOPED_TRACE(want.path);
        const KXFile after = row(want.path);
        EXPECT_EQ(after.localState, want.local);
        EXPECT_EQ(after.remoteState, want.remote);
        EXPECT_EQ(after.updated != kOldStamp, want.stamped);
    }
    EXPECT_TRUE(comparer.deselected.empty());
}

TEST_F(DiffPoolTest, RemoteDirectoryComparerTable) {
    server().mkdir("New/");
    server().mkdir("Known/");
    server().mkdir("Owned/");
    putRow("Known/", L, U);
    putRow("Gone/", L, R);
    putRow("Gone/in.txt", L, R, hashOf(kLocal), "9:1");
    putRow("Owned/", L, R);
    // Done before ageRows(), so that a stamp set by this update cannot be mistaken for one set by
    // the comparer.
    journal().update(KXFile{RVPath("Owned/")}, [](KXFile& r) { r.collectionOwner = "__self__"; }, true);
    ageRows();
    rv::RVAutoPtr<KXIDirectoryList> rows = journal().getDirectoryList(RVPath(""));
    rv::RVAutoPtr<KXIDirectoryList> remote =
        serverModule->getDirectoryList(RVPath(""), false, true, KXIDirectoryList::LIST_ALL);
    // Filled by the comparer with the folders still to be visited. It is declared first so that it
    // outlives the comparer.
    std::deque<RVPath> pending;
    KXDiffDirectoryDatabaseToRemote comparer(context, rows, remote, pending);
    comparer.compareListings(rows->dirs, remote->dirs);

    struct Want {
        const char* path;
        S local, remote;
        bool stamped;
    };
    // The local state of Gone/ and of the file in it stays L: a loss on the server is recorded on
    // the remote side only.
    for (const Want& want : {Want{"New/", U, R, true}, Want{"Known/", L, R, true}, Want{"Gone/", L, D, true},
                             Want{"Gone/in.txt", L, D, true}, Want{"Owned/", L, R, false}}) {
        SCOPED_TRACE(want.path);
        const KXFile after = row(want.path);
        EXPECT_EQ(after.localState, want.local);
        EXPECT_EQ(after.remoteState, want.remote);
        EXPECT_EQ(after.updated != kOldStamp, want.stamped);
    }
    EXPECT_EQ(row("Owned/").collectionOwner, "alice") << "the server's owner replaces __self__, unstamped";
    // Sorted before comparing, so the test fixes which folders are queued but not their order.
    // Owned/ is queued although its row has no new stamp, because its contents may still differ.
    std::vector<std::string> queued;
    for (const RVPath& path : pending)
        queued.push_back(path.toString());
    std::sort(queued.begin(), queued.end());
    EXPECT_EQ(queued, (std::vector<std::string>{"Known/", "New/", "Owned/"})) << "Gone/ is not descended";
}

// A listing whose folder is out of the selection is empty whatever the folder holds: no comparer
// may read its missing entries as deleted.
TEST_F(DiffPoolTest, IgnoredListingLeavesEveryRow) {
    // Neither entry exists on disk or on the server, so without the mark both would be recorded as
    // D on both sides, as in the tables above.
    putRow("Gone/", L, R);
    putRow("gone.txt", L, R, hashOf(kLocal), "9:1");
    ageRows();
    rv::RVAutoPtr<KXIDirectoryList> local = localModule->getDirectoryList(RVPath(""));
    rv::RVAutoPtr<KXIDirectoryList> remote =
        serverModule->getDirectoryList(RVPath(""), false, true, KXIDirectoryList::LIST_ALL);
    // The mark is set on listings already taken and must be there before the first comparer runs.
    local->markIgnored();
    remote->markIgnored();
    rv::RVAutoPtr<KXIDirectoryList> rows = journal().getDirectoryList(RVPath(""));
    std::deque<RVPath> pending;
    // All four comparers run over the same listings, so one that ignored the mark would show up in
    // the rows checked below.
    KXDiffDirectoryLocalToDatabase(context, local, rows).compareListings(local->dirs, rows->dirs);
    KXDiffFileLocalToDatabase(context, local, rows).compareListings(local->files, rows->files);
    KXDiffDirectoryDatabaseToRemote(context, rows, remote, pending).compareListings(rows->dirs, remote->dirs);
    KXDiffFileDatabaseToRemote(context, rows, remote).compareListings(rows->files, remote->files);
    for (const char* path : {"Gone/", "gone.txt"}) {
        SCOPED_TRACE(path);
        const KXFile after = row(path);
        EXPECT_EQ(after.localState, L);
        EXPECT_EQ(after.remoteState, R);
        EXPECT_EQ(after.updated, kOldStamp);
    }
    EXPECT_TRUE(pending.empty());
}

// The journal keys the two by path, and the trailing slash alone separates "x/" from "x". If it
// were lost, one row would have to describe both.
TEST_F(DiffPoolTest, FileAndDirectoryOfOneNameAreSeparateRows) {
    // Locally a folder "x", on the server a file "x": neither side is taken as deleted.
    std::filesystem::create_directories(dir.path() / "sync" / "x");
    server().put("x", kOther, "", true);
    pool->clearStopping();
    pool->listDirtyDirectory("");
    const KXFile folder = row("x/");
    const KXFile file = row("x");
    EXPECT_EQ(folder.localState, L);
    EXPECT_EQ(folder.remoteState, U);
    EXPECT_EQ(file.localState, U);
    EXPECT_EQ(file.remoteState, R);
    // The pass only records what it finds: the local folder and the server's content must both be
    // as they were.
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "sync" / "x"));
    EXPECT_EQ(server().content("x"), kOther);
}

// ---- unreadable files ----

TEST_F(DiffPoolTest, UnreadableFileIsSkippedAndRetriedAfterItsBackOff) {
    // The readable files sort before and after the unreadable one, so a pass that gave up at b.txt
    // would miss one of them in either order.
    writeLocal("a.txt", "aaa");
    writeLocal("c.txt", "ccc");
    // A FIFO cannot be hashed (the input stream opens regular files only), even by root.
    ASSERT_EQ(mkfifo((dir.path() / "sync" / "b.txt").c_str(), 0644), 0);
    pool->clearStopping();
    journal().updateMemdb(RVPath(""), "b.txt");
    ASSERT_NO_THROW(pool->doDirtyDiff());
    EXPECT_EQ(row("a.txt").localState, L);
    EXPECT_EQ(row("c.txt").localState, L);
    EXPECT_TRUE(row("b.txt").path.empty()) << "no row for what could not be read";
    // The failure is counted under the file's own path, and that count is what brings the file
    // back later.
    EXPECT_EQ(context->retryBackoff().failures("b.txt"), 1);

    // The FIFO has to go first, since opening one for writing waits for a reader.
    std::filesystem::remove(dir.path() / "sync" / "b.txt");
    writeLocal("b.txt", "bbb");
    // Nobody marks the folder again: once the back-off has passed, the pass does it itself.
    ASSERT_TRUE(brindle::test::waitFor([&] { return context->retryBackoff().isDue("b.txt"); }));
    pool->doDirtyDiff();
    EXPECT_EQ(row("b.txt").localState, L);
    EXPECT_EQ(row("b.txt").hash(), hashOf("bbb"));
}

TEST_F(DiffPoolTest, UnreadableFileAsUnprivilegedUser) {
    // Permissions bind only a user other than root: the whole check runs as "nobody" in a child.
    const int status = brindle::test::asUnprivileged([] {
        // Everything is built anew inside the child, so the folder belongs to the user who runs
        // the check and none of the fixture's objects are used.
        brindle::test::TempDir own;
        std::filesystem::create_directories(own.path() / "app");
        std::filesystem::create_directories(own.path() / "sync");
        const std::string sync = own.str() + "sync/";
        brindle::test::writeText(own.path() / "sync" / "a.txt", "aaa");
        brindle::test::writeText(own.path() / "sync" / "b.txt", "bbb");
        // With mode 0 not even the owner can open the file, though it still appears in the
        // folder's listing.
        if (chmod((own.path() / "sync" / "b.txt").c_str(), 0) != 0)
            return 2;
        rv::RVAutoPtr<KXContextInstance> ctx = new KXContextInstance(RVPath(own.str() + "app/"));
        rv::RVAutoPtr<brindle::test::MemoryServerModule> remote{new brindle::test::MemoryServerModule};
        rv::RVAutoPtr<KXSyncLocal> local{new KXSyncLocal};
        remote->setContext(ctx);
        local->setContext(ctx);
        local->setRootDirectory(RVPath(sync));
        int result = 0;
        {
            // The inner block ends the pool's life before the context is stopped and the modules
            // are released.
            KXDiffPool diff(remote, local, ctx);
            diff.clearStopping();
            // Turning an exception into a code lets the clean-up below run as it does on success.
            try {
                diff.listDirtyDirectory("");
            } catch (...) {
                result = 3;
            }
            KXFile a, b;
            // Each check runs only while the result is 0, so the first failure is the one
            // reported.
            if (result == 0 && !ctx->files()->tryGetRecord(KXFile{RVPath("a.txt")}, a))
                result = 4;
            if (result == 0 && ctx->files()->tryGetRecord(KXFile{RVPath("b.txt")}, b))
                result = 5;
            if (result == 0 && ctx->retryBackoff().failures("b.txt") != 1)
                result = 6;
        }
        // The context is stopped first and released last, after the two modules that were given
        // it.
        ctx->forceStopAndClear();
        remote = nullptr;
        local = nullptr;
        ctx = nullptr;
        return result;
    });
    // Checked first, so that a machine where the user cannot be changed fails with its own reason
    // instead of an unexplained number.
    ASSERT_NE(status, brindle::test::kCannotDropPrivileges);
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace kx::test
