// The engine end to end over a real temporary folder, a real journal and the case-folding memory
// server: each row syncs a starting set, makes its changes (some while a command waits in a paused
// queue), then runs dirty passes until two in a row queue nothing. The oracle: every version a
// user wrote on either side is still somewhere, and so is every synced version neither side
// changed (one side's edit or delete lets the other side's unchanged copy go); and both sides end
// up alike, but for the paths the row names.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "core/src/KXDiffPool.h"
#include "core/src/KXListingComparer.h"
#include "tests/core/src/DiffPoolFixture.h"
#include "tests/support/Files.h"
#include "tests/support/StdoutCapture.h"
#include "tests/support/VersionOracle.h"
#include "tests/support/WaitFor.h"

namespace kx::test {
namespace {

using brindle::test::waitFor;
using rv::fs::RVPath;
using Clock = std::chrono::steady_clock;

// Upper bound on the passes settle() makes. Two sides that keep undoing each other's work would
// queue commands forever; after 40 passes the test fails with a dump of both sides instead of
// looping.
constexpr int kMaxPasses = 40;
// Limit on one pass's wait for both queues to empty. Running out is a fatal failure, so it has to
// cover the largest set of commands a single pass can queue.
constexpr std::chrono::milliseconds kDrainDeadline{60000};
// Limit on the wait for a failed path's next retry. It must stay above the longest back-off the
// tests reach, since a wait that runs out ends the test with a fatal failure.
constexpr std::chrono::milliseconds kRetryDeadline{5000};
// Compared as a prefix of the path relative to the sync folder, so localSnapshot() leaves out this
// folder and what lies below it.
constexpr char kCacheFolder[] = ".kestrix.cache";

using Side = brindle::test::SyncSide;
using Snapshot = brindle::test::TreeSnapshot;

// Rows reach the helpers from outside the class, so they are public.
class SyncOracle : public DiffPoolTest {
public:
    using DiffPoolTest::putRow;
    using DiffPoolTest::row;
    using DiffPoolTest::server;
    using DiffPoolTest::dir;
    using DiffPoolTest::pool;
    using DiffPoolTest::serverModule;

    // The base fixture goes first, because it provides the pool and the context used here. The
    // pool's hooks are set before the context starts, so work that begins with it already meets
    // them.
    void SetUp() override {
        DiffPoolTest::SetUp();
        pool->setPassStep(nullptr);  // the real decisions
        // A fixed 2^40 bytes (1 TiB) keeps results independent of the test machine's disk. The
        // cast comes before the shift, as shifting a 32-bit int by 40 is undefined.
        pool->setFreeSpaceProbe([] { return uint64_t(1) << 40; });
        context->start();
        pool->clearStopping();
    }

    // ---- what a user does; every change is written into the model ----

    void localWrite(const std::string& path, const std::string& content) {
        // Real side first, then the model, then the dirty marks. Without the model entry the
        // oracle would not miss this version if it were lost; without the marks the dirty pass
        // would not be told where to look.
        writeLocal(path, content);
        versions.wrote(Side::Local, path, content);
        markAncestors(path);
    }
    void localRemove(const std::string& path) {
        // remove_all takes a file as well as a whole folder, so rows can pass "f.txt" or "D/". A
        // path that is already gone does not throw.
        std::filesystem::remove_all(dir.path() / "sync" / path);
        versions.removed(Side::Local, path);
        markAncestors(path);
    }
    void localRename(const std::string& from, const std::string& to) {
        std::filesystem::rename(dir.path() / "sync" / from, dir.path() / "sync" / to);
        versions.renamed(Side::Local, from, to);
        // Both names are marked because they may lie in different folders: the old one has lost an
        // entry and the new one has gained one.
        markAncestors(from);
        markAncestors(to);
    }
    void serverWrite(const std::string& path, const std::string& content) {
        // Nothing is marked dirty for a server change. The next pass has to find it from the
        // server's side, as it would another user's work.
        server().putByOtherUser(path, content);
        versions.wrote(Side::Server, path, content);
    }
    void serverMkdir(const std::string& path) {
        server().mkdirByOtherUser(path);
        // A folder enters the model as a path ending in "/" with empty content, the same form
        // localSnapshot() gives to folders.
        versions.wrote(Side::Server, path, std::string());
    }
    void serverRemove(const std::string& path) {
        server().removeByOtherUser(path);
        versions.removed(Side::Server, path);
    }

    // ---- running the engine ----

    // Commands offered to either queue so far.
    int64_t offered() const {
        // Sums the counters of scheduled commands, not the queue sizes: by the time pass() returns
        // the queues are empty again, and only a running total still shows that the pass queued
        // something. settle() compares the total before and after a pass.
        int64_t total = 0;
        for (const char* type : {"", cmd::kTransferCommandType}) {
            total += outputCounter->getActions(type).scheduled;
            total += inputCounter->getActions(type).scheduled;
        }
        return total;
    }
    bool drained() { return context->outputQueue().size() == 0 && context->inputQueue().size() == 0; }

    // One dirty pass; `whileQueued` runs while what it queued waits in the paused queues.
    void pass(const std::function<void()>& whileQueued = nullptr) {
        // Pausing has to come before the diff. Otherwise a worker could run the command before
        // `whileQueued` makes its change, and the race the row describes would not take place.
        if (whileQueued)
            context->pauseQueueProcessing();
        // As the diff thread does once the queues are empty: the last phase ends (with its root
        // check), then the next pass runs.
        pool->syncingEnd();
        pool->doDirtyDiff();
        if (whileQueued) {
            // Guards the row itself: with nothing waiting, the change would race with nothing and
            // the test would prove nothing. It is an EXPECT, not an ASSERT, because returning here
            // would leave the queues paused.
            EXPECT_FALSE(drained()) << "the pass queued nothing to wait";
            whileQueued();
            context->resumeQueueProcessing();
        }
        // A failed ASSERT leaves this function only, not the test. Callers therefore wrap pass()
        // in ASSERT_NO_FATAL_FAILURE or ask HasFatalFailure() afterwards.
        ASSERT_TRUE(waitFor([this] { return drained(); }, kDrainDeadline)) << "queues did not drain";
    }

    // `count` passes, each once the next retry is due: a refused path is looked at again each time.
    void retryPasses(int count) {
        // For paths that stay refused, where settle() could not finish because a retry is always
        // pending. The number of passes is fixed instead, and the tests then look at the failure
        // count and the notices.
        for (int i = 0; i < count; ++i) {
            // With no retry pending there is nothing to wait for and the pass runs at once.
            // Otherwise a pass made too early would skip the path that is still backed off.
            if (const auto due = context->retryBackoff().nextDue()) {
                const Clock::time_point when = *due;
                ASSERT_TRUE(waitFor([when] { return Clock::now() >= when; }, kRetryDeadline));
            }
            ASSERT_NO_FATAL_FAILURE(pass());
        }
    }

    // Passes until two in a row queue nothing and no failed path waits for its retry.
    void settle() {
        // Counts quiet passes in a row. If pass 1 queues two commands and passes 2 and 3 queue
        // none, `quiet` goes 0, 1, 2 and settle() returns after the third; two passes are the
        // least it can make.
        int quiet = 0;
        for (int i = 0; i < kMaxPasses; ++i) {
            // Waiting for the retry first keeps the passes from being used up while a failed path
            // is still backed off.
            if (const auto due = context->retryBackoff().nextDue()) {
                const Clock::time_point when = *due;
                ASSERT_TRUE(waitFor([when] { return Clock::now() >= when; }, kRetryDeadline));
            }
            const int64_t before = offered();
            pass();
            // The ASSERT inside pass() has returned from pass() alone, so the loop has to stop
            // here itself. Going on would repeat the long drain wait for up to 40 passes.
            if (HasFatalFailure())
                return;
            // Both halves are needed. A refused path queues nothing, so the counter alone would
            // call the pass idle while that path still waits for another try.
            const bool idle = offered() == before && !context->retryBackoff().nextDue();
            // One busy pass starts the count again: quiet, busy, quiet gives 1, 0, 1 and the loop
            // goes on.
            quiet = idle ? quiet + 1 : 0;
            if (quiet == 2)
                return;
        }
        FAIL() << "no two quiet passes in a row after " << kMaxPasses << " passes\n"
               << describe(localSnapshot(), serverSnapshot()) << "\nnotices: " << ::testing::PrintToString(notices());
    }

    // The first full diff and the passes after it; what the row wrote before it must survive. The
    // model then starts from what both sides hold.
    void syncStart(const std::set<std::string>& mayDiffer) {
        // The full diff is not followed by a wait of its own. What it queues is drained by the
        // first pass inside settle().
        pool->doFullDiff();
        settle();
        if (HasFatalFailure())
            return;
        // The check must come before startFrom(). Once the model has taken the present contents as
        // its starting point, a version lost during the first sync could no longer be noticed.
        checkOracle(mayDiffer);
        versions.startFrom(localSnapshot(), serverSnapshot());
    }

    // Builds the local side in a form that can be compared with the server's: paths relative to
    // the sync folder, folders with a trailing "/" and empty content, files with their full text.
    Snapshot localSnapshot() const {
        Snapshot out;
        const std::filesystem::path root = dir.path() / "sync";
        // With an error code, a missing root or a step that fails ends the walk instead of
        // throwing out of the test.
        std::error_code error;
        for (auto it = std::filesystem::recursive_directory_iterator(root, error);
             !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            const std::string relative = std::filesystem::relative(it->path(), root).string();
            // rfind with position 0 is a "starts with" test. `continue` alone would still let the
            // iterator go down into the folder, so recursion is switched off for this entry too.
            if (relative.rfind(kCacheFolder, 0) == 0) {
                it.disable_recursion_pending();
                continue;
            }
            if (it->is_directory())
                out[relative + "/"] = std::string();
            else
                out[relative] = brindle::test::readAll(it->path());
        }
        return out;
    }
    Snapshot serverSnapshot() {
        // Lists the server recursively from its root. The map orders the entries by path, so the
        // order of the listing has no effect on a comparison or a dump.
        Snapshot out;
        for (const auto& item : server().list("", true))
            out[item.path] = item.content;
        return out;
    }

    // ---- the oracle ----

    // `mayDiffer`: paths (and everything below a folder path) allowed on one side only or with
    // another content.
    void checkOracle(const std::set<std::string>& mayDiffer = {}) {
        // The journal's rows go along as extra text for a failure, so that a lost or differing
        // path can be read next to the states the engine held for it.
        versions.check(localSnapshot(), serverSnapshot(), mayDiffer, "\n" + journalRows());
        // Two equal trees are not enough: a row still marked modified on both sides is a conflict
        // the engine has not resolved, even if the contents happen to match.
        EXPECT_TRUE(noRowsAtStates(KXFile::ON_MODIFIED, KXFile::ON_MODIFIED)) << "a collision was left";
    }

    bool noRowsAtStates(KXFile::State local, KXFile::State remote) {
        std::vector<KXFile> rows;
        // The call's return value decides; `rows` is there because the call needs somewhere to put
        // its matches.
        return journal().filterByState(local, remote, rows) == 0;
    }

    std::string describe(const Snapshot& local, const Snapshot& remote) {
        return brindle::test::VersionOracle::describe(local, remote) + "\n" + journalRows();
    }
    std::string journalRows() {
        // Plain text for failure messages, one "[path local,remote]" for each row. No check reads
        // it.
        std::ostringstream text;
        std::vector<KXFile> rows;
        journal().delta(std::string(), rows);
        text << "rows:";
        for (const KXFile& row : rows)
            text << " [" << row.path << " " << row.localState << "," << row.remoteState << "]";
        return text.str();
    }

    // The model of what the user wrote and removed. The change helpers above keep it in step with
    // the real sides. A change made straight on the disk, as the link tests make, is unknown to
    // it, and those tests use their own expectations in place of checkOracle().
    brindle::test::VersionOracle versions;

protected:
    // What the local watcher does: each folder on the way is marked dirty.
    void markAncestors(const std::string& path) {
        // "D/" is cut to "D", so removing a folder marks its parent and not the folder itself: the
        // root is marked with "D" and the loop ends at once. "D/a.txt" marks the root with "D" and
        // then "D/" with "a.txt".
        const std::string trimmed = !path.empty() && path.back() == '/' ? path.substr(0, path.size() - 1) : path;
        std::string folder;
        size_t start = 0;
        // Done outside the loop because the root has no slash to find. For "f.txt" find() gives
        // npos, and substr(0, npos) is the whole name.
        journal().updateMemdb(RVPath(""), trimmed.substr(0, trimmed.find('/')));
        while (true) {
            const size_t slash = trimmed.find('/', start);
            if (slash == std::string::npos)
                break;
            // Taken from the beginning of the path and not from `start`, so it is the full folder
            // path, with its trailing slash.
            folder = trimmed.substr(0, slash + 1);
            journal().updateMemdb(RVPath(folder), trimmed.substr(slash + 1));
            // Moves past the slash just handled; without this find() would return the same slash
            // forever.
            start = slash + 1;
        }
    }

};

// ---- rows ----

struct OracleCase {
    // Becomes part of the test's name, so it must be unique in its suite and made of letters,
    // digits and underscores, as GoogleTest requires.
    const char* name;
    // May be empty; the test checks before calling it. It gets the fixture as an argument because
    // the rows are built before any fixture exists.
    std::function<void(SyncOracle&)> start;    // the starting set, before the first sync
    // Called without a check, so it must be set. A row with nothing to change passes an empty
    // lambda.
    std::function<void(SyncOracle&)> changes;  // after it
    std::set<std::string> mayDiffer;           // after the start and at the end
};

// GoogleTest finds this by argument-dependent lookup. Without it a row would be printed as raw
// bytes, since the struct has no stream operator.
void PrintTo(const OracleCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds just the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one SyncOracle already has.
class SyncOracleTest : public SyncOracle, public ::testing::WithParamInterface<OracleCase> {};

TEST_P(SyncOracleTest, NoVersionIsLost) {
    // The same `mayDiffer` serves both checks, so a path that one of the two needs is loosened in
    // the other as well.
    const OracleCase& c = GetParam();
    if (c.start)
        c.start(*this);
    ASSERT_NO_FATAL_FAILURE(syncStart(c.mayDiffer));
    c.changes(*this);
    ASSERT_NO_FATAL_FAILURE(settle());
    checkOracle(c.mayDiffer);
}

// Accounts with a default folder keep nothing directly in the sync folder.
void mineWithA(SyncOracle& t) {
    // Set before the first sync, so the engine knows from its first diff on where things go that
    // the server refuses elsewhere.
    t.serverModule->setDefaultDirectory("Mine/");
    t.serverMkdir("Mine/");
    t.serverMkdir("D/");
    t.serverWrite("D/a.txt", "base a");
}

// The text "base f" matters: the case-rename rows put "F.txt" on the server with the same text, so
// the new name carries the content that was synced.
void docsWithA(SyncOracle& t) {
    t.serverMkdir("D/");
    t.serverWrite("D/a.txt", "base a");
    t.serverWrite("f.txt", "base f");
}

// The server renamed a file in letter case only while it was edited here: the edit stays beside the
// renamed file as its local copy, which is told once, as the one collision solved. "Only in letter
// case" as the server folds names, the Kelvin sign for "k" included.
struct EditedCaseRenameCase {
    const char* name;
    const char* before;  // synced, then edited here
    const char* after;   // the server's new name
    const char* copy;    // where the edit is kept
};

void PrintTo(const EditedCaseRenameCase& c, std::ostream* os) { *os << c.name; }

class EditedCaseRename : public SyncOracle, public ::testing::WithParamInterface<EditedCaseRenameCase> {};

TEST_P(EditedCaseRename, SolvedOnce) {
    const EditedCaseRenameCase& c = GetParam();
    docsWithA(*this);
    // For "f.txt" this repeats what docsWithA() wrote; for the Kelvin name it adds the file the
    // test needs.
    serverWrite(c.before, "base f");
    ASSERT_NO_FATAL_FAILURE(syncStart({}));
    localWrite(c.before, "local edit of f while the server renames it");
    // The rename is a remove followed by a write, in this order: the server folds both names into
    // one, so removing the old name last would take the new file away.
    serverRemove(c.before);
    serverWrite(c.after, "base f");
    ASSERT_NO_FATAL_FAILURE(settle());
    checkOracle();
    EXPECT_EQ(brindle::test::readAll(dir.path() / "sync" / c.copy), "local edit of f while the server renames it");
    // Relies on a local disk that tells letter case apart; on one that folds it, "f.txt" would be
    // found as "F.txt".
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "sync" / c.before));
    const std::vector<std::string> told = notices();
    // Counts one exact message, so a collision solved again in a later pass fails the test even
    // though the files are right.
    EXPECT_EQ(std::count(told.begin(), told.end(), "1 collision autosolved."), 1) << ::testing::PrintToString(told);
}

// The three escaped bytes are U+212A in UTF-8, which Unicode case folding maps to "k"; folding of
// ASCII letters alone would treat the names as different. The escape ends at the "." because that
// is no hex digit.
INSTANTIATE_TEST_SUITE_P(
    Names, EditedCaseRename,
    ::testing::Values(EditedCaseRenameCase{"LetterCase", "f.txt", "F.txt", "f (Local Copy).txt"},
                      EditedCaseRenameCase{"KelvinSign", "kelvin-k.txt", "kelvin-\xE2\x84\xAA.txt",
                                           "kelvin-k (Local Copy).txt"}),
    [](const ::testing::TestParamInfo<EditedCaseRenameCase>& info) { return std::string(info.param.name); });

// ---- symbolic links: nothing from outside the sync folder reaches the server ----

class LinkTest : public SyncOracle {
protected:
    // The outside folder lies beside "sync" in the same temporary folder. Its two files have texts
    // used nowhere else, which is how a leak is recognised.
    void SetUp() override {
        SyncOracle::SetUp();
        std::filesystem::create_directories(outside / "Deep");
        brindle::test::writeText(outside / "secret.txt", "outside secret");
        brindle::test::writeText(outside / "Deep" / "deeper.txt", "outside deeper");
    }
    // No server file holds anything from outside the sync folder.
    void expectNothingFromOutside() {
        // Looks at contents, not names, so a leaked file is found whatever path it was given. The
        // second text covers a file reached by walking down through a linked folder.
        for (const auto& [path, content] : serverSnapshot()) {
            EXPECT_NE(content, "outside secret") << path;
            EXPECT_NE(content, "outside deeper") << path;
        }
    }
    // The outside folder holds what it held.
    void expectOutsideUntouched() {
        // Extra names fail as well as missing ones, so this also catches a download written
        // through the link. The iterator gives no fixed order, hence the sort.
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(outside))
            names.push_back(std::filesystem::relative(entry.path(), outside).string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"Deep", "Deep/deeper.txt", "secret.txt"}));
    }
    // Whatever stood at `path` must be gone first, because create_symlink throws if the name is
    // taken. A link to a folder is named without a trailing slash, as in "D".
    void linkLocal(const std::string& path, const std::filesystem::path& target) {
        std::filesystem::create_symlink(target, dir.path() / "sync" / path);
        markAncestors(path);
    }

    // Can be initialised from `dir` because base class members are constructed before those of a
    // derived class.
    const std::filesystem::path outside = dir.path() / "outside";
};

TEST_F(LinkTest, LinkToAFileOutsideIsNeverUploaded) {
    docsWithA(*this);
    ASSERT_NO_FATAL_FAILURE(syncStart({}));
    linkLocal("D/link.txt", outside / "secret.txt");
    ASSERT_NO_FATAL_FAILURE(settle());
    expectNothingFromOutside();
    // row() answers for an unknown path with a record whose path is empty, so this says that the
    // journal holds nothing for the link.
    EXPECT_TRUE(row("D/link.txt").path.empty()) << "no row for a link";
}

TEST_F(LinkTest, SyncedFolderReplacedByALinkSendsNothingAndDeletesNothing) {
    docsWithA(*this);
    ASSERT_NO_FATAL_FAILURE(syncStart({}));
    // Removed directly and not through localRemove(), which would tell the model that the user
    // deleted the folder. The mark linkLocal() sets on the root covers the removal and the link
    // together.
    std::filesystem::remove_all(dir.path() / "sync" / "D");
    linkLocal("D", outside);
    ASSERT_NO_FATAL_FAILURE(settle());
    expectNothingFromOutside();
    expectOutsideUntouched();
    // A missing path gives an empty string from the map's operator[], so a deleted file fails here
    // just as a changed one does.
    EXPECT_EQ(serverSnapshot()["D/a.txt"], "base a") << "a folder that became a link is no local delete";
    // Both rows must keep their state: a row turned to deleted would let a later pass carry the
    // delete to the server.
    EXPECT_EQ(row("D/").localState, KXFile::ON_LOCAL);
    EXPECT_EQ(row("D/a.txt").localState, KXFile::ON_LOCAL);
}

TEST_F(LinkTest, FileSwappedForALinkAfterItsListingIsNotUploaded) {
    docsWithA(*this);
    ASSERT_NO_FATAL_FAILURE(syncStart({}));
    // Listed as a plain file; a link by the time its upload would be decided.
    localWrite("D/up.txt", "local up");
    journal().updateMemdb(RVPath("D/"), "up.txt");
    // Runs the listing step alone. A whole pass() would decide the upload at once and leave no
    // moment in which to swap the file.
    pool->listDirtyDirectory("D/");
    ASSERT_EQ(row("D/up.txt").localState, KXFile::ON_LOCAL);
    std::filesystem::remove(dir.path() / "sync" / "D" / "up.txt");
    // No dirty mark goes with the swap, so the record still describes the plain file when the
    // upload is decided.
    std::filesystem::create_symlink(outside / "secret.txt", dir.path() / "sync" / "D" / "up.txt");
    KXFile record = row("D/up.txt");
    // Calls the decision for this one record directly. It has to notice the link on the disk
    // itself, since the row says nothing of it.
    decisions().compareRecord(record);
    EXPECT_EQ(context->outputQueue().size(), 0u);
    EXPECT_EQ(context->retryBackoff().failures("D/up.txt"), 1) << "backed off like an unreadable file";
    EXPECT_EQ(row("D/up.txt").localState, KXFile::ON_LOCAL) << "its row stays";
    // The listing that reads it again does not hash it through the link either.
    journal().updateMemdb(RVPath("D/"), "up.txt");
    pool->listDirtyDirectory("D/");
    // The hash of the old text shows that the target was not read: through the link it would have
    // been the hash of "outside secret".
    EXPECT_EQ(row("D/up.txt").hash(), hashOf("local up"));
    expectNothingFromOutside();
}

TEST_F(LinkTest, FileSwappedForALinkBeforeItIsHashedKeepsItsRow) {
    docsWithA(*this);
    ASSERT_NO_FATAL_FAILURE(syncStart({}));
    // Taken while "a.txt" is still a plain file. The comparer below therefore works from a listing
    // that was true a moment ago and meets the link when it comes to read the content.
    rv::RVAutoPtr<KXIDirectoryList> local = localModule->getDirectoryList(RVPath("D/"));
    std::filesystem::remove(dir.path() / "sync" / "D" / "a.txt");
    std::filesystem::create_symlink(outside / "secret.txt", dir.path() / "sync" / "D" / "a.txt");
    rv::RVAutoPtr<KXIDirectoryList> rows = journal().getDirectoryList(RVPath("D/"));
    KXDiffFileLocalToDatabase comparer(context, local, rows);
    comparer.compareListings(local->files, rows->files);
    // The path must be reported as skipped, not passed over in silence, and the row below has to
    // stay as it was.
    EXPECT_EQ(comparer.skipped, std::vector<std::string>{"D/a.txt"});
    EXPECT_EQ(row("D/a.txt").hash(), hashOf("base a")) << "never the hash of the link's target";
    EXPECT_EQ(row("D/a.txt").localState, KXFile::ON_LOCAL);
}

TEST_F(LinkTest, ServerFileBelowALinkedFolderIsBackedOffAndToldOnce) {
    docsWithA(*this);
    ASSERT_NO_FATAL_FAILURE(syncStart({}));
    std::filesystem::remove_all(dir.path() / "sync" / "D");
    linkLocal("D", outside);
    serverWrite("D/new.txt", "server new below the link");
    // linkLocal("D", ...) marked the root only. This marks "D/" itself, so the passes look inside
    // it and meet the new server file.
    journal().updateMemdb(RVPath("D/"), std::string());
    // Taken after the first sync, so the comparison covers the retry passes alone.
    const int64_t before = offered();
    ASSERT_NO_FATAL_FAILURE(retryPasses(4));
    EXPECT_EQ(offered(), before) << "no download queued through the link";
    EXPECT_GE(context->retryBackoff().failures("D/new.txt"), 2) << "looked at again after each back-off";
    const std::vector<std::string> told = notices();
    // Counts one message instead of comparing the whole list, so other notices do not matter here.
    // Four passes with at least two failures and one notice show that repeats stay quiet.
    EXPECT_EQ(std::count(told.begin(), told.end(),
                         "Cannot download file to D/new.txt: a folder on its way is a symbolic link"),
              1)
        << ::testing::PrintToString(told);
    expectOutsideUntouched();
}

// The server deleted a folder that here became a link: the link is neither deleted nor followed, and
// the delete, asked for again after each back-off, is refused and told once.
TEST_F(LinkTest, ServerDeleteOfAFolderThatBecameALinkIsRefusedAndToldOnce) {
    docsWithA(*this);
    ASSERT_NO_FATAL_FAILURE(syncStart({}));
    std::filesystem::remove_all(dir.path() / "sync" / "D");
    linkLocal("D", outside);
    serverRemove("D/");
    const int64_t before = offered();
    ASSERT_NO_FATAL_FAILURE(retryPasses(4));
    EXPECT_EQ(offered(), before) << "a delete of the link was queued";
    EXPECT_GE(context->retryBackoff().failures("D/"), 2) << "looked at again after each back-off";
    // Compares the whole list, so a second copy of the notice or any other notice fails the test
    // too.
    EXPECT_EQ(notices(), std::vector<std::string>{"Cannot delete local dir D/: it is a symbolic link"});
    // is_symlink looks at the link itself; exists() would follow it and say nothing about whether
    // "D" is still a link.
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "sync" / "D"));
    expectOutsideUntouched();
}

// ---- what the disk cannot hold: refused before any download, for the real reason, told once ----

TEST_F(SyncOracle, ServerFileWhoseNameTheDiskCannotHoldIsNeverFetched) {
    docsWithA(*this);
    ASSERT_NO_FATAL_FAILURE(syncStart({}));
    // 296 letters and ".txt" make a name of 300 bytes, above the 255 that common Linux file
    // systems allow for one name. The path as a whole stays short, so the name alone is the reason
    // for the refusal.
    const std::string path = "D/" + std::string(296, 'S') + ".txt";
    serverWrite(path, "a name longer than the disk holds");
    const int64_t before = offered();
    ASSERT_NO_FATAL_FAILURE(retryPasses(4));
    EXPECT_EQ(offered(), before) << "fetched though it cannot be placed";
    EXPECT_GE(context->retryBackoff().failures(path), 2) << "looked at again after each back-off";
    // The last part is the system's own text for ENAMETOOLONG, so the user is told the cause and
    // not a general download error.
    EXPECT_EQ(notices(), std::vector<std::string>{"Cannot download file to " + path + ": File name too long"});
}

TEST_F(SyncOracle, ServerPathDeeperThanTheDiskHoldsIsRefusedForItsRealReason) {
    docsWithA(*this);
    ASSERT_NO_FATAL_FAILURE(syncStart({}));
    // 30 folders of 200 bytes: the way passes the system's 4096 bytes after about 20 of them.
    std::string folder = "D/";
    for (int level = 0; level < 30; ++level) {
        // Each name is 200 bytes, within the limit for one name, so only the sum is too long: 20
        // levels of 201 bytes give 4020, and the 21st passes 4096. The letter changes with the
        // level and starts again at "a" after "z".
        folder += std::string(200, static_cast<char>('a' + level % 26)) + "/";
        serverMkdir(folder);
    }
    serverWrite(folder + "deep.txt", "at the bottom");
    // Starts after the first sync, so the log holds the output of the retry passes. It is finished
    // before the checks, which can then print normally.
    brindle::test::StdoutCapture output;
    ASSERT_NO_FATAL_FAILURE(retryPasses(4));
    const std::string log = output.finish();
    EXPECT_EQ(log.find("symbolic link"), std::string::npos) << "a link blamed where there is none";
    const std::vector<std::string> told = notices();
    // An ASSERT, because front() on an empty list in the next check would be undefined.
    ASSERT_EQ(told.size(), 1u) << "told once: " << told.size() << " notices";
    EXPECT_NE(told.front().find("File name too long"), std::string::npos) << told.front();
    // What the disk holds came down.
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "sync" / "D" / std::string(200, 'a')));
}

// Names of 255 and 254 bytes: no room for " (Local Copy)" beside them.
const std::string kLongAsciiName = "D/" + std::string(251, 'K') + ".txt";
const std::string kLongTwoByteName = [] {
    std::string name = "D/";
    for (int i = 0; i < 125; ++i)
        name += "\u00e9";
    return name + ".txt";
}();

void withLongNames(SyncOracle& t) {
    docsWithA(t);
    t.serverWrite(kLongAsciiName, "base of the ascii name");
    t.serverWrite(kLongTwoByteName, "base of the two-byte name");
}

// A file and a folder whose type the rows change.
void withFileXAndFolderY(SyncOracle& t) {
    // The folder has a file in it, so turning "y/" into a file also has to deal with what was
    // inside.
    docsWithA(t);
    t.serverWrite("x", "base x");
    t.serverMkdir("y/");
    t.serverWrite("y/in.txt", "base y/in");
}

// Rows are name, starting set, changes and the paths that may differ. An empty last field is the
// strictest: both sides must then be alike everywhere.
INSTANTIATE_TEST_SUITE_P(
    Rows, SyncOracleTest,
    ::testing::Values(
        OracleCase{"BothSidesEditOneFile", docsWithA,
                   [](SyncOracle& t) {
                       // The edits differ in length as well as text (15 and 24 bytes), so
                       // comparing sizes is enough to tell the two versions apart. Both must
                       // survive.
                       t.localWrite("f.txt", "local edit of f");
                       t.serverWrite("f.txt", "server edit of f, longer");
                   },
                   {}},
        OracleCase{"LocalFolderDeleteWhileServerEditsInside", docsWithA,
                   [](SyncOracle& t) {
                       // No pass runs between the two changes, so the engine meets them together.
                       // The delete lets go of the synced copy, but not of the version the server
                       // wrote after it.
                       t.localRemove("D/");
                       t.serverWrite("D/a.txt", "server edit of a after the local delete");
                   },
                   {}},
        OracleCase{"LocalFolderDeleteWhileServerAddsInside", docsWithA,
                   [](SyncOracle& t) {
                       t.localRemove("D/");
                       t.serverWrite("D/new.txt", "server adds new");
                   },
                   {}},
        OracleCase{"ServerFolderDeleteWhileLocalEditsInside", docsWithA,
                   [](SyncOracle& t) {
                       t.serverRemove("D/");
                       // The folder is still there locally, as the server's delete has not been
                       // synced yet; the edit lands inside a folder that is about to go.
                       t.localWrite("D/a.txt", "local edit of a after the server delete");
                   },
                   {}},
        OracleCase{"ServerFolderDeleteWhileLocalAddsInside", docsWithA,
                   [](SyncOracle& t) {
                       t.serverRemove("D/");
                       t.localWrite("D/new.txt", "local adds new");
                   },
                   {}},
        OracleCase{"LocalEditAfterDownloadQueued", docsWithA,
                   [](SyncOracle& t) {
                       t.serverWrite("f.txt", "server edit queued for download");
                       // The download was decided against the old local file. When the queue
                       // resumes the file has changed, and writing the download over it would lose
                       // the edit.
                       t.pass([&] { t.localWrite("f.txt", "local edit while the download waits"); });
                   },
                   {}},
        OracleCase{"NewLocalFileAfterDownloadQueued", docsWithA,
                   [](SyncOracle& t) {
                       t.serverWrite("n.txt", "server new file queued for download");
                       t.pass([&] { t.localWrite("n.txt", "local new file while the download waits"); });
                   },
                   {}},
        OracleCase{"LocalEditAfterDeleteQueued", docsWithA,
                   [](SyncOracle& t) {
                       t.serverRemove("f.txt");
                       // The delete was decided for the synced text, which may go; the text now in
                       // the file may not.
                       t.pass([&] { t.localWrite("f.txt", "local edit while the delete waits"); });
                   },
                   {}},
        OracleCase{"LocalAddsInsideWhileFolderDeleteWaits", docsWithA,
                   [](SyncOracle& t) {
                       t.serverRemove("D/");
                       // The waiting delete was decided before "late.txt" existed, so removing the
                       // folder with all it holds would take a file no decision covered.
                       t.pass([&] { t.localWrite("D/late.txt", "local file added while the folder delete waits"); });
                   },
                   {}},
        OracleCase{"ServerAddsInsideWhileFolderDeleteWaits", docsWithA,
                   [](SyncOracle& t) {
                       t.localRemove("D/");
                       // The same race the other way round: the delete waits for the server while
                       // another user puts a file into the folder.
                       t.pass([&] { t.serverWrite("D/late.txt", "server file added while the folder delete waits"); });
                   },
                   {}},
        OracleCase{"ServerEditAfterUploadQueued", docsWithA,
                   [](SyncOracle& t) {
                       t.localWrite("f.txt", "local edit queued for upload");
                       t.pass([&] { t.serverWrite("f.txt", "server edit while the upload waits"); });
                   },
                   {}},
        OracleCase{"ServerRecreateAfterUploadQueued", docsWithA,
                   [](SyncOracle& t) {
                       t.localWrite("n.txt", "local new file queued for upload");
                       // Unlike an edit, there is no earlier synced version here: the upload was
                       // queued as a new file and finds the name taken when it runs.
                       t.pass([&] { t.serverWrite("n.txt", "server creates the same name meanwhile"); });
                   },
                   {}},
        OracleCase{"ServerReplacesTheFileWhileUploadWaits", docsWithA,
                   [](SyncOracle& t) {
                       t.localWrite("f.txt", "local edit queued for upload");
                       // The path is the same as when the upload was queued, but the server's file
                       // is a different one, so finding a file at that path is not enough to
                       // overwrite it.
                       t.pass([&] {
                           t.serverRemove("f.txt");
                           t.serverWrite("f.txt", "server file made again while the upload waits");
                       });
                   },
                   {}},
        OracleCase{"LocalFileWhereServerHasOne",
                   [](SyncOracle& t) {
                       // Both files exist before the first sync, so the full diff meets them with
                       // no journal row to say which is newer. The check inside syncStart() is the
                       // one that matters here.
                       t.serverWrite("x.txt", "server x");
                       t.localWrite("x.txt", "local x, other");
                   },
                   [](SyncOracle&) {},
                   {}},
        OracleCase{"LocalFileWhereServerHasOneWithoutHash",
                   [](SyncOracle& t) {
                       // Set before the file is written and left on. The engine then cannot settle
                       // by hash whether the two files are equal, and must still keep both texts.
                       t.server().withholdHash = true;
                       t.serverWrite("x.txt", "server x");
                       t.localWrite("x.txt", "local x, other");
                   },
                   [](SyncOracle&) {},
                   {}},
        OracleCase{"DeletedOnBothSidesWithTheFileBack", docsWithA,
                   [](SyncOracle& t) {
                       // The local delete was seen; the file came back before the next pass.
                       const KXFile synced = t.row("f.txt");
                       // Writes the state a pass would have left after seeing the delete. Hash and
                       // etag come from the synced row, read beforehand, so the row still
                       // describes the version both sides had.
                       t.putRow("f.txt", KXFile::ON_DELETED, KXFile::ON_REMOTE, synced.hash(), synced.etag.toString());
                       t.serverRemove("f.txt");
                       t.localWrite("f.txt", "f is back, changed");
                   },
                   {}},
        OracleCase{"LocalCaseRename", docsWithA, [](SyncOracle& t) { t.localRename("f.txt", "F.txt"); }, {}},
        OracleCase{"ServerCaseRename", docsWithA,
                   [](SyncOracle& t) {
                       t.serverRemove("f.txt");
                       t.serverWrite("F.txt", "base f");
                   },
                   {}},
        OracleCase{"ServerCaseRenameWhileLocalEditsIt", docsWithA,
                   [](SyncOracle& t) {
                       t.localWrite("f.txt", "local edit of f while the server renames it");
                       t.serverRemove("f.txt");
                       t.serverWrite("F.txt", "base f");
                   },
                   {}},
        OracleCase{"CaseEqualNewFilesOnAFoldingServer", docsWithA,
                   [](SyncOracle& t) {
                       // The server folds the two names into one and can hold just one of them.
                       // "D/q.txt" may stay on one side; "D/Q.txt" is not excused and must match.
                       t.localWrite("D/Q.txt", "upper q");
                       t.localWrite("D/q.txt", "lower q, longer");
                   },
                   {"D/q.txt"}},
        OracleCase{"ServerFileBecomesFolder", withFileXAndFolderY,
                   [](SyncOracle& t) {
                       // The old file goes first because the folder needs its name. No pass runs
                       // in between, so the engine sees only the finished change of type.
                       t.serverRemove("x");
                       t.serverMkdir("x/");
                       t.serverWrite("x/in.txt", "server file inside the new folder x");
                   },
                   {}},
        OracleCase{"ServerFolderBecomesFile", withFileXAndFolderY,
                   [](SyncOracle& t) {
                       t.serverRemove("y/");
                       t.serverWrite("y", "server file where folder y was");
                   },
                   {}},
        OracleCase{"LocalFileBecomesFolder", withFileXAndFolderY,
                   [](SyncOracle& t) {
                       t.localRemove("x");
                       // Needs the removal above: no file can be created below "x" while "x" is
                       // itself a file.
                       t.localWrite("x/in.txt", "local file inside the new folder x");
                   },
                   {}},
        OracleCase{"LocalFolderBecomesFile", withFileXAndFolderY,
                   [](SyncOracle& t) {
                       t.localRemove("y/");
                       t.localWrite("y", "local file where folder y was");
                   },
                   {}},
        // The local folder that took the server file's name goes aside as its local copy.
        OracleCase{"LocalFileBecomesFolderWhileServerEditsIt", withFileXAndFolderY,
                   [](SyncOracle& t) {
                       t.localRemove("x");
                       t.localWrite("x/in.txt", "local file inside the new folder x");
                       t.serverWrite("x", "server edit of x while it became a folder here");
                   },
                   {}},
        OracleCase{"ServerFolderBecomesFileWhileLocalAddsInside", withFileXAndFolderY,
                   [](SyncOracle& t) {
                       t.serverRemove("y/");
                       t.serverWrite("y", "server file where folder y was");
                       // Of the two files now in "y/", "in.txt" is an unchanged synced copy and
                       // may go, while "new.txt" is a user's version and has to survive although a
                       // file needs the folder's name.
                       t.localWrite("y/new.txt", "local file added in y while the server made it a file");
                   },
                   {}},
        OracleCase{"BothSidesEditAFileWhoseNameFillsTheLimit", withLongNames,
                   [](SyncOracle& t) {
                       for (const std::string& name : {kLongAsciiName, kLongTwoByteName}) {
                           // The first 8 bytes are "D/" and six "K", or "D/" and three two-byte
                           // letters, so no character is cut. It also gives the two files
                           // different texts, and a mix-up between them would show.
                           t.localWrite(name, "local edit of " + name.substr(0, 8));
                           t.serverWrite(name, "server edit of " + name.substr(0, 8) + ", longer");
                       }
                   },
                   {}},
        OracleCase{"ServerFileBecomesFolderWhileLocalEditsIt", withFileXAndFolderY,
                   [](SyncOracle& t) {
                       t.localWrite("x", "local edit of x while the server makes it a folder");
                       t.serverRemove("x");
                       t.serverMkdir("x/");
                       t.serverWrite("x/in.txt", "server file inside the new folder x");
                   },
                   {}},
        OracleCase{"UploadRefusedByAccessList", mineWithA,
                   [](SyncOracle& t) {
                       // Switched on after the first sync, so the starting set went through, and
                       // not switched off again. The new file has to survive locally, which is why
                       // the two folders may differ.
                       t.server().refuseByAcl = true;
                       t.localWrite("D/x.txt", "local x the server refuses");
                   },
                   {"D/", "Mine/"}},
        OracleCase{"FolderCreationRefusedByAccessList", mineWithA,
                   [](SyncOracle& t) {
                       // Refused outside the default folder only: the user's own folder takes new
                       // folders again once the refused one has been moved there.
                       t.server().accountMask = t.server().accountMask & ~KXWebDavACL::kBindCollection;
                       // The pool's own pointer: the check also runs while the fixture destroys it.
                       KXDiffPool* pool = t.pool.get();
                       // The hook takes the place of the pool's root check, so it calls that check
                       // itself and then adds its own step. It runs as pass() ends the previous
                       // phase, before the next diff, so the right given back counts from that
                       // diff on.
                       t.pool->setRootCheck([pool, &t] {
                           (void)pool->checkRootDirectory();
                           if (std::filesystem::exists(t.dir.path() / "sync" / "Mine" / "N"))
                               t.server().accountMask = t.server().accountMask | KXWebDavACL::kBindCollection;
                       });
                       t.localWrite("N/y.txt", "local y in a folder the server refuses");
                   },
                   {}},
        OracleCase{"FolderCreationRefusedEverywhere", mineWithA,
                   [](SyncOracle& t) {
                       // Clears one bit of the mask and does not give it back. Only "Mine/" may
                       // differ at the end, so "N/" must not be left at the top of the sync
                       // folder.
                       t.server().accountMask = t.server().accountMask & ~KXWebDavACL::kBindCollection;
                       t.localWrite("N/y.txt", "local y in a folder no server folder takes");
                   },
                   {"Mine/"}},
        OracleCase{"DeleteRefusedByAccessList", mineWithA,
                   [](SyncOracle& t) {
                       t.server().refuseByAcl = true;
                       // The server keeps the file it refuses to delete, so this one path may
                       // differ; the rest of "D/" must still match.
                       t.localRemove("D/a.txt");
                   },
                   {"D/a.txt"}},
        OracleCase{"NetworkFailureMidUpload", docsWithA,
                   [](SyncOracle& t) {
                       t.localWrite("D/a.txt", "local edit sent while the network fails");
                       // The network goes down while the upload waits, so the command is bound to
                       // run into the failure on resuming. pass() returns once the queues are
                       // empty, and with the network back settle() has to bring the edit to the
                       // server.
                       t.pass([&] { t.server().networkDown = true; });
                       t.server().networkDown = false;
                   },
                   {}}),
    [](const ::testing::TestParamInfo<OracleCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kx::test
