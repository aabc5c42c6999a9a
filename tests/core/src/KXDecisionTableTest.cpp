// The decision table over a real journal, a temporary sync folder and the in-memory server: every
// pair of side states for a file and a folder, with the command queued (queue, class), the rows
// forgotten, the collision notices and the start of a syncing phase; then the folder decisions
// that keep a folder delete from taking what the other side never agreed to lose.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/src/KXDiffPool.h"
#include "core/src/common/KXCommands.h"
#include "tests/core/src/DiffPoolFixture.h"
#include "tests/support/Files.h"
#include "tests/support/WaitFor.h"
#include "tests/core/src/StateLetters.h"

namespace kx::test {
namespace {

using rv::fs::RVPath;
using namespace states;

// What one queued command is, read back from the queue.
std::string describe(cmd::KXICommandBase* command) {
    // The first cast that succeeds gives the name, so a class derived from another one in this
    // list would have to be tested before its base. A null pointer fails the casts and reads as
    // "other".
    if (dynamic_cast<cmd::KXCCreateDir*>(command))
        return "CreateDir";
    if (dynamic_cast<cmd::KXCCreateFile*>(command))
        return "CreateFile";
    if (dynamic_cast<cmd::KXCUpdateFile*>(command))
        return "UpdateFile";
    if (dynamic_cast<cmd::KXCDeleteDir*>(command))
        return "DeleteDir";
    if (dynamic_cast<cmd::KXCDeleteFile*>(command))
        return "DeleteFile";
    // No expected list in these tests contains "other", so a command of an unlisted class fails
    // the comparison instead of passing unnoticed.
    return "other";
}

// Adds a view of the two command queues to the fixture. Tests hand a record to the decisions and
// then read what was queued; the commands are looked at in place and not taken out.
class DecisionTest : public DiffPoolTest {
protected:
    // "out:Class" and "in:Class" for each queued command, in queue order.
    std::vector<std::string> queued() {
        // The order holds within one queue. Output commands are listed before input commands even
        // if an input command was queued first, so expected lists must be written that way round.
        std::vector<std::string> all;
        {
            // The inner block ends this lock before the input queue's mutex is taken, so the two
            // mutexes are not held together here.
            std::lock_guard<std::mutex> lock(context->outputQueue().queue.mutex);
            for (auto& command : context->outputQueue().queue.items)
                all.push_back("out:" + describe(command.get()));
        }
        std::lock_guard<std::mutex> lock(context->inputQueue().queue.mutex);
        for (auto& command : context->inputQueue().queue.items)
            all.push_back("in:" + describe(command.get()));
        return all;
    }
    // Looks at the output queue first, then the input queue, and gives null when both are empty.
    // Where a test expects one command in total, this is that command's record. It takes no lock.
    const KXFile* firstQueuedRecord() {
        if (!context->outputQueue().queue.items.empty())
            return context->outputQueue().queue.items.front()->getRecord();
        if (!context->inputQueue().queue.items.empty())
            return context->inputQueue().queue.items.front()->getRecord();
        return nullptr;
    }
    // The record the walk hands over: the journal's row as the tree holds it.
    KXFile walked(const std::string& path) {
        // A missing row comes back with an empty path. The check is an EXPECT because an ASSERT
        // cannot be used in a function that returns a value, so the test goes on with the empty
        // record.
        KXFile record = row(path);
        EXPECT_FALSE(record.path.empty()) << "a row for " << path;
        return record;
    }
};

// ---- every pair of states ----

struct PairCase {
    bool directory;
    S local, remote;
    // "" nothing; "forget"; "out:Class" / "in:Class"; or the collision notice's text.
    std::string want;
};

// Needs a state from 0 to 4 and enum values in the order of these letters: state 0 gives "U",
// state 3 gives "M" and state 4 gives "D".
std::string stateLetter(S state) { return std::string(1, "ULRMD"[state]); }

// Test names must be unique and made of plain letters and digits. Kind plus the two letters does
// that: a folder with local L and remote D becomes "FolderLD".
std::string pairName(const ::testing::TestParamInfo<PairCase>& info) {
    return std::string(info.param.directory ? "Folder" : "File") + stateLetter(info.param.local) +
           stateLetter(info.param.remote);
}

// Builds the 50 cases, two kinds of entry times five local times five remote states. The tables
// are the expected behaviour written out by hand, so a changed decision has to be changed here
// too.
std::vector<PairCase> everyPair() {
    // The notices are compared as whole strings, so these texts must match what the listener
    // receives letter for letter.
    constexpr char kBoth[] = "Collision! Both are modified.";
    constexpr char kLocalModified[] = "Collision! Local is modified while remote is deleted.";
    constexpr char kLocalDeleted[] = "Collision! Local is deleted while remote is modified.";
    // Rows: local state 0..4; columns: remote state 0..4.
    const std::string file[5][5] = {
        {"forget", "", "in:CreateFile", "in:CreateFile", "forget"},
        {"out:CreateFile", "", "", "in:UpdateFile", "in:DeleteFile"},
        {"", "", "", "", ""},
        {"out:UpdateFile", "", "out:UpdateFile", kBoth, kLocalModified},
        {"forget", "", "out:DeleteFile", kLocalDeleted, "forget"},
    };
    // Same shape as the file table. Create and delete turn into the folder classes, while the
    // three update cells keep the file class. In both tables the row for local R and the column
    // for remote L are empty, as those states give no action on that side.
    const std::string folder[5][5] = {
        {"forget", "", "in:CreateDir", "in:CreateDir", "forget"},
        {"out:CreateDir", "", "", "in:UpdateFile", "in:DeleteDir"},
        {"", "", "", "", ""},
        {"out:UpdateFile", "", "out:UpdateFile", kBoth, kLocalModified},
        {"forget", "", "out:DeleteDir", kLocalDeleted, "forget"},
    };
    std::vector<PairCase> cases;
    // The loop numbers serve both as table indexes and, through the cast, as states. Local 1 and
    // remote 3 for a file pick file[1][3], "in:UpdateFile", and run as "FileLM".
    for (const bool directory : {false, true})
        for (int local = 0; local < 5; ++local)
            for (int remote = 0; remote < 5; ++remote)
                cases.push_back(PairCase{directory, static_cast<S>(local), static_cast<S>(remote),
                                         directory ? folder[local][remote] : file[local][remote]});
    return cases;
}

class DecisionPairTest : public DecisionTest, public ::testing::WithParamInterface<PairCase> {};

// Runs one table cell: both sides get the entry, the row gets the two states, the record is
// compared once, and then queues, events, journal row and record are checked against the single
// expected outcome.
TEST_P(DecisionPairTest, StatesGiveOneAction) {
    const PairCase& c = GetParam();
    // A folder's path ends in a slash, in the journal as on the server; the name on disk below is
    // written without it.
    const std::string path = c.directory ? "d/" : "a.txt";
    // Both sides hold the entry, so any stream opens.
    if (c.directory) {
        std::filesystem::create_directories(dir.path() / "sync" / "d");
        // The update rows ignore the folder flag and open a download: give the server something
        // to stream under that name.
        if (c.want == "in:UpdateFile")
            server().put(path, "server", "", true);
        else
            server().mkdir(path);
    } else {
        writeLocal(path, "local");
        server().put(path, "server", "", true);
    }
    // The states are written straight into the row and not found by a walk. That is how a pair
    // such as D and R can be tested although both sides really hold the entry.
    putRow(path, c.local, c.remote, hashOf("local"), "1:1");
    KXFile record = walked(path);
    decisions().compareRecord(record);

    const std::vector<std::string> commands = queued();
    // A reverse search that starts at position 0 can match only there, so this is a test for the
    // prefix. It tells "out:CreateFile" from a notice text that merely contains such words.
    const bool isCommand = c.want.rfind("out:", 0) == 0 || c.want.rfind("in:", 0) == 0;
    if (isCommand) {
        // Comparing the whole list shows that one command was queued over both queues together,
        // not just that the expected one is among them.
        EXPECT_EQ(commands, std::vector<std::string>{c.want});
        // An ASSERT, because the next line follows the pointer.
        ASSERT_NE(firstQueuedRecord(), nullptr);
        EXPECT_EQ(firstQueuedRecord()->path, path);
    } else {
        EXPECT_TRUE(commands.empty());
    }
    // Forgetting a row and reporting a collision queue nothing, so neither may announce a syncing
    // phase.
    EXPECT_EQ(listener->count("progressStart"), isCommand ? 1u : 0u) << "a syncing phase starts with a command";

    const bool forgotten = c.want == "forget";
    // A forgotten row is gone from the journal and therefore reads back with an empty path. In the
    // other outcomes the row has to survive the decision.
    EXPECT_EQ(row(path).path.empty(), forgotten);
    EXPECT_EQ(listener->count(c.directory ? "directoryDeleted" : "itemDeleted"), forgotten ? 1u : 0u);

    // What is neither empty, a command nor "forget" is a notice text, so the expected value itself
    // is what the listener must have received.
    const bool collision = !c.want.empty() && !isCommand && !forgotten;
    EXPECT_EQ(notices(), collision ? std::vector<std::string>{c.want} : std::vector<std::string>{});
    if (collision) {
        EXPECT_EQ(row(path).localState, c.local) << "a collision leaves the row alone";
        EXPECT_EQ(row(path).remoteState, c.remote);
    }

    // Only a file present locally gets its absolute path.
    const bool absolute = !c.directory && (c.local == L || c.local == M || c.local == R);
    // For a file with local L and remote D this is syncRoot followed by "a.txt". With local U or
    // D, and for a folder in any state, the path stays empty. Local R counts as present here even
    // though it queues nothing.
    EXPECT_EQ(record.absolutePath, absolute ? syncRoot + path : std::string());
}

// The name function makes a failing cell readable in the test output, for example "FileMD",
// instead of a bare index.
INSTANTIATE_TEST_SUITE_P(Table, DecisionPairTest, ::testing::ValuesIn(everyPair()), pairName);

TEST_F(DecisionTest, StatesOutsideTheTableDoNothing) {
    writeLocal("a.txt", "local");
    // One side of each pair lies outside 0 to 4: local above and below the range with 5 and -1,
    // remote with 7 and -3. An unchecked table lookup would read past the table for these.
    for (const auto& [local, remote] : std::vector<std::pair<int, int>>{{5, 2}, {1, 7}, {-1, 0}, {0, -3}}) {
        SCOPED_TRACE(std::to_string(local) + "," + std::to_string(remote));
        KXFile record{RVPath("a.txt")};
        record.localState = static_cast<S>(local);
        record.remoteState = static_cast<S>(remote);
        decisions().compareRecord(record);
    }
    EXPECT_TRUE(queued().empty());
    // Stronger than the queue check: no event of any kind may be sent, neither a notice nor a
    // forgotten entry.
    EXPECT_TRUE(listener->events().empty());
}

// Local L and remote U would queue "out:CreateFile" for a.txt, so it is the path that withholds
// the command. The changed path leads one level above the sync folder.
TEST_F(DecisionTest, PathOutsideTheSyncFolderGetsNoCommand) {
    writeLocal("a.txt", "local");
    KXFile record = KXFile{RVPath("a.txt")};
    record.path = "../a.txt";
    record.localState = L;
    record.remoteState = U;
    decisions().compareRecord(record);
    EXPECT_TRUE(queued().empty());
    EXPECT_EQ(listener->count("progressStart"), 0u);
}

TEST_F(DecisionTest, BackedOffPathWaitsForItsRetry) {
    writeLocal("a.txt", "local");
    putRow("a.txt", L, U, hashOf("local"));
    // The clock is held before the failure is recorded, so a slow machine cannot let the retry
    // come due before the first decision is checked.
    holdRetryClock();
    context->retryBackoff().recordFailure("a.txt");
    KXFile record = walked("a.txt");
    decisions().compareRecord(record);
    EXPECT_TRUE(queued().empty());
    EXPECT_EQ(listener->count("progressStart"), 0u);

    passRetryDelays();
    // Makes sure the retry is due before asking again, so that a failure below points at the
    // decision and not at the clock.
    ASSERT_TRUE(context->retryBackoff().isDue("a.txt"));
    // The same record is used a second time. Being held back must leave it fit for a later
    // decision, here the L and U pair that gives "out:CreateFile".
    decisions().compareRecord(record);
    EXPECT_EQ(queued(), std::vector<std::string>{"out:CreateFile"});
}

// ---- a folder deleted on the server ----

struct ServerDeletedCase {
    const char* name;
    // Path, then the local and the remote state, for the rows inside the folder.
    std::vector<std::pair<std::string, std::pair<S, S>>> rowsBelow;
    std::vector<std::string> want;  // the commands queued for the folder itself
    // D when the folder's deletion is carried out, U when local work keeps the folder and it has
    // to be created on the server again.
    S wantFolderRemote;
};

class ServerDeletedFolderTest : public DecisionTest, public ::testing::WithParamInterface<ServerDeletedCase> {};

// By the table alone, L and D queue "in:DeleteDir". The rows below may overrule that: the folder's
// remote state is then set to U, and the pair L and U gives "out:CreateDir".
TEST_P(ServerDeletedFolderTest, LocalWorkBelowKeepsTheFolder) {
    const ServerDeletedCase& c = GetParam();
    // Only the folder itself is made on disk. The entries below exist as rows alone, so the cases
    // differ in nothing but the journal.
    std::filesystem::create_directories(dir.path() / "sync" / "d");
    putRow("d/", L, D);
    for (const auto& [path, states] : c.rowsBelow)
        putRow(path, states.first, states.second);
    // Has to follow the last putRow. The check at the end recognises a newly stamped row by its
    // stamp no longer being kOldStamp, and a row stamped by the setup would pass for one.
    ageRows();
    KXFile record = walked("d/");
    decisions().compareRecord(record);
    EXPECT_EQ(queued(), c.want);
    EXPECT_EQ(row("d/").remoteState, c.wantFolderRemote);
    EXPECT_EQ(row("d/").updated != kOldStamp, c.wantFolderRemote != D) << "a kept folder's row is stamped";
}

// Rows with D or U locally have no local content to lose, and L with D is already synced, so these
// let the folder go. M with D is a local edit, two levels down to show that the whole subtree
// counts, and L with U was never uploaded.
INSTANTIATE_TEST_SUITE_P(
    Table, ServerDeletedFolderTest,
    ::testing::Values(
        ServerDeletedCase{"EmptyGoesWhole", {}, {"in:DeleteDir"}, D},
        ServerDeletedCase{"SyncedEntriesGoWhole", {{"d/a.txt", {L, D}}, {"d/s/", {L, D}}, {"d/s/b.txt", {L, D}}},
                          {"in:DeleteDir"}, D},
        ServerDeletedCase{"GoneLocallyTooGoesWhole", {{"d/a.txt", {D, D}}, {"d/b.txt", {U, D}}}, {"in:DeleteDir"},
                          D},
        ServerDeletedCase{"ModifiedFileKeepsIt", {{"d/a.txt", {L, D}}, {"d/s/", {L, D}}, {"d/s/b.txt", {M, D}}},
                          {"out:CreateDir"}, U},
        ServerDeletedCase{"NeverUploadedFileKeepsIt", {{"d/new.txt", {L, U}}}, {"out:CreateDir"}, U}),
    [](const ::testing::TestParamInfo<ServerDeletedCase>& info) { return std::string(info.param.name); });

// ---- a folder deleted locally ----

struct LocalDeletedCase {
    const char* name;
    // Files written on the server by another user. A path that already has a row is a change, any
    // other path is a new file.
    std::vector<std::string> serverAfterSync;  // changes on the server after the last sync
    std::vector<std::pair<std::string, std::pair<S, S>>> rowsBelow;  // extra rows
    // True when one delete of the folder on the server is allowed, false when the folder must be
    // made again locally.
    bool whole;
};

class LocalDeletedFolderTest : public DecisionTest, public ::testing::WithParamInterface<LocalDeletedCase> {};

// Asks decideLocalFolderDelete directly, then passes the same record to compareRecord. The first
// call settles the folder's local state, and that state leads the second to its command.
TEST_P(LocalDeletedFolderTest, ServerEntriesNotSyncedHereKeepTheFolder) {
    const LocalDeletedCase& c = GetParam();
    // Synced: d/, d/a.txt, d/s/, d/s/b.txt; then the folder went locally.
    server().mkdir("d/");
    // The etag the server returns is stored in the row below, so journal and server agree on this
    // file until another user writes it again.
    const auto a = server().put("d/a.txt", "a", "", true);
    server().mkdir("d/s/");
    const auto b = server().put("d/s/b.txt", "b", "", true);
    putRow("d/", D, R);
    putRow("d/a.txt", D, R, hashOf("a"), a.etag());
    putRow("d/s/", D, R);
    putRow("d/s/b.txt", D, R, hashOf("b"), b.etag());
    for (const auto& [path, states] : c.rowsBelow)
        putRow(path, states.first, states.second);
    // Comes after the rows are in place, so the journal still holds the older etag of a changed
    // file and has no row for a new one.
    for (const std::string& change : c.serverAfterSync)
        server().putByOtherUser(change, "theirs");

    KXFile record = walked("d/");
    EXPECT_EQ(decisions().decideLocalFolderDelete(record), c.whole);
    // Record and row both keep local D, and D with R gives one "out:DeleteDir" for the whole
    // subtree, with no separate deletes for the files inside.
    if (c.whole) {
        EXPECT_EQ(record.localState, D);
        EXPECT_EQ(row("d/").localState, D);
        decisions().compareRecord(record);
        EXPECT_EQ(queued(), std::vector<std::string>{"out:DeleteDir"});
        return;
    }
    // Record and row must change together: this pass goes on with the record in hand, while a
    // later pass reads the row. If one stayed at D, it could still lead to the delete.
    EXPECT_EQ(record.localState, U) << "made again locally";
    EXPECT_EQ(row("d/").localState, U);
    // What the server has that the journal lacked gets a row, to be downloaded.
    for (const std::string& change : c.serverAfterSync) {
        // These two had rows from the last sync, so a newer server version marks them as modified
        // remotely. A path without a row gets U and R, the pair that queues a download. The
        // expected size of 6 is the length of "theirs".
        if (change == "d/a.txt" || change == "d/s/b.txt") {
            EXPECT_EQ(row(change).remoteState, M) << change << ": the server changed it";
            EXPECT_EQ(row(change).size, 6u) << "the server's fields";
        } else {
            EXPECT_EQ(row(change).localState, U) << change;
            EXPECT_EQ(row(change).remoteState, R) << change;
        }
    }
    // The record now holds U and R, which for a folder gives "in:CreateDir".
    decisions().compareRecord(record);
    EXPECT_EQ(queued(), std::vector<std::string>{"in:CreateDir"});
    // Asked again in the same pass (the walk after the tree check), the answer stands.
    KXFile again = walked("d/");
    // Puts back the state from before the decision, as a record taken from the tree earlier would
    // still have it. The answer must come out the same and correct the record to U again.
    again.localState = D;
    EXPECT_FALSE(decisions().decideLocalFolderDelete(again));
    EXPECT_EQ(again.localState, U);
}

// The last two cases put nothing on the server for late.txt and c.txt. The row's own state is
// enough there: U with R was never downloaded, and D with M has a server change not seen here.
INSTANTIATE_TEST_SUITE_P(
    Table, LocalDeletedFolderTest,
    ::testing::Values(LocalDeletedCase{"NothingNewGoesWhole", {}, {}, true},
                      LocalDeletedCase{"ServerFileNeverSeen", {"d/new.txt"}, {}, false},
                      LocalDeletedCase{"ServerFileNeverSeenDeepDown", {"d/s/new.txt"}, {}, false},
                      LocalDeletedCase{"ServerChangedAFile", {"d/s/b.txt"}, {}, false},
                      LocalDeletedCase{"RowNeverDownloaded", {}, {{"d/late.txt", {U, R}}}, false},
                      LocalDeletedCase{"RowChangedOnServer", {}, {{"d/s/c.txt", {D, M}}}, false}),
    [](const ::testing::TestParamInfo<LocalDeletedCase>& info) { return std::string(info.param.name); });

// One new file deep in d/s/ must save only the folders on its way, d/ and d/s/. Everything else
// that was deleted locally still goes on the server, folder by folder or file by file.
TEST_F(DecisionTest, KeptFolderDecidesItsEntriesOneByOne) {
    server().mkdir("d/");
    const auto a = server().put("d/a.txt", "a", "", true);
    server().mkdir("d/clean/");
    const auto c = server().put("d/clean/c.txt", "c", "", true);
    server().mkdir("d/s/");
    const auto b = server().put("d/s/b.txt", "b", "", true);
    putRow("d/", D, R);
    putRow("d/a.txt", D, R, hashOf("a"), a.etag());
    putRow("d/clean/", D, R);
    putRow("d/clean/c.txt", D, R, hashOf("c"), c.etag());
    putRow("d/s/", D, R);
    putRow("d/s/b.txt", D, R, hashOf("b"), b.etag());
    server().putByOtherUser("d/s/new.txt", "theirs");

    KXFile folder = walked("d/");
    // The rest of the test needs a kept folder, so it stops here if the delete was allowed whole.
    ASSERT_FALSE(decisions().decideLocalFolderDelete(folder));
    EXPECT_EQ(row("d/s/").localState, U) << "the folder on the way to the new file is made again";
    EXPECT_EQ(row("d/clean/").localState, D) << "a folder holding only synced entries may go whole";
    EXPECT_EQ(row("d/a.txt").localState, D) << "a synced, unchanged file is deleted on its own";

    // The walk then hands over the rows as the tree holds them (all at local 4), parents first.
    std::vector<KXFile> delta;
    // The pool's thread is not started here, so the stopping mark is cleared by hand before the
    // walk.
    pool->clearStopping();
    // d/clean/c.txt is left out because its folder goes whole, and d/s/new.txt because the journal
    // had no row for it before the decision.
    for (const char* path : {"d/", "d/a.txt", "d/clean/", "d/s/", "d/s/b.txt"}) {
        KXFile record = walked(path);
        record.localState = D;
        ASSERT_TRUE(decisions().walkRecord(record, delta, KXConflictTable()));
    }
    // Output first: a.txt, the folder clean/ and s/b.txt are deleted on the server. Then input: d/
    // and d/s/ are made again locally, the parent before the child.
    EXPECT_EQ(queued(), (std::vector<std::string>{"out:DeleteFile", "out:DeleteDir", "out:DeleteFile",
                                                  "in:CreateDir", "in:CreateDir"}));
}


// ---- a whole pass ----

TEST_F(DecisionTest, DirtyPassWithoutAStepRunsTheDecisions) {
    // With no step set, the pass runs its own decisions, which is what this test is about.
    pool->setPassStep(nullptr);
    pool->setFreeSpaceProbe([] { return uint64_t(1) << 40; });
    // Changed on both sides since the last sync.
    server().put("both.txt", "base", "", true);
    // The row remembers "base", while the disk gets "mine" and the server "theirs", so neither
    // side matches the last sync.
    putRow("both.txt", L, R, hashOf("base"), "1:1");
    writeLocal("both.txt", "mine");
    server().putByOtherUser("both.txt", "theirs");
    // New on one side each, and two local names the server would fold into one.
    writeLocal("new.txt", "new");
    server().put("srv.txt", "srv", "", true);
    writeLocal("A.txt", "upper");
    writeLocal("a.txt", "lower");
    journal().updateMemdb(RVPath(""), "new.txt");
    pool->clearStopping();
    pool->doDirtyDiff();

    std::vector<std::string> commands;
    for (auto& command : context->outputQueue().queue.items)
        commands.push_back("out:" + describe(command.get()) + " " + command->getRecord()->path);
    for (auto& command : context->inputQueue().queue.items)
        commands.push_back("in:" + describe(command.get()) + " " + command->getRecord()->path);
    // Sorted because the test is about which commands come out of the pass, not about the order in
    // which they were queued.
    std::sort(commands.begin(), commands.end());
    // both.txt is downloaded anew because the local version was moved aside to the copy checked
    // below. Of the two names that differ in case, A.txt goes up and a.txt is held back.
    EXPECT_EQ(commands, (std::vector<std::string>{"in:CreateFile both.txt", "in:CreateFile srv.txt",
                                                  "out:CreateFile A.txt", "out:CreateFile new.txt"}));
    EXPECT_EQ(brindle::test::readAll(dir.path() / "sync" / "both (Local Copy).txt"), "mine");
    EXPECT_EQ(row("a.txt").localState, L);
    EXPECT_EQ(row("a.txt").remoteState, U) << "held back: nothing reads as deleted";
    EXPECT_EQ(notices(),
              (std::vector<std::string>{
                  "Not uploaded, as the server does not tell them from a name that differs only in letter case: a.txt",
                  "1 collision autosolved."}));
}

TEST_F(DecisionTest, BackedOffRowComesBackToTheDecisionsWhenDue) {
    pool->setPassStep(nullptr);
    pool->setFreeSpaceProbe([] { return uint64_t(1) << 40; });
    pool->clearStopping();
    writeLocal("a.txt", "local");
    putRow("a.txt", L, U, hashOf("local"));
    // Its upload failed a moment ago.
    holdRetryClock();
    context->retryBackoff().recordFailure("a.txt");
    // This pass also moves the cursors on. The second pass therefore no longer reads every row,
    // and the retry coming due has to bring this one back.
    pool->doDirtyDiff();
    EXPECT_EQ(context->outputQueue().size(), 0u) << "held back while the retry is not due";

    // Nothing changes on disk, so a listing alone would not bring the row back; the row's stamp
    // lies before the cursor.
    ageRows();
    passRetryDelays();
    ASSERT_TRUE(context->retryBackoff().isDue("a.txt"));
    pool->doDirtyDiff();
    EXPECT_EQ(queued(), std::vector<std::string>{"out:CreateFile"});
}

TEST_F(DecisionTest, UploadWaitsForItsFolderOnTheServer) {
    writeLocal("N/y.txt", "y");
    putRow("N/", L, U);
    putRow("N/y.txt", L, U, hashOf("y"));
    // With old stamps, a new stamp on the file's row shows that the decision touched it.
    ageRows();
    // The folder's creation was refused earlier and is not queued now: the upload would fail.
    KXFile file = walked("N/y.txt");
    decisions().compareRecord(file);
    EXPECT_TRUE(queued().empty());
    EXPECT_NE(row("N/y.txt").updated, kOldStamp) << "read again by the next pass";

    // Queued in the same pass, parents first: the upload follows the folder.
    KXFile folder = walked("N/");
    decisions().compareRecord(folder);
    // The same file record as before is accepted now, because the creation of its folder is
    // already in the output queue ahead of it.
    decisions().compareRecord(file);
    EXPECT_EQ(queued(), (std::vector<std::string>{"out:CreateDir", "out:CreateFile"}));
}

// ---- folders deleted on one side while the other works inside, with the queues running ----

class FolderRaceTest : public DecisionTest {
protected:
    // The queue workers run in these tests but the diff thread does not; settle() makes the passes
    // itself, so a test controls what has happened before each one.
    void SetUp() override {
        DecisionTest::SetUp();
        pool->setPassStep(nullptr);
        pool->setFreeSpaceProbe([] { return uint64_t(1) << 40; });
        pool->clearStopping();
        context->start();
    }
    // Passes until two in a row queue nothing; each pass's commands run before the next.
    void settle() {
        int quiet = 0;
        for (int pass = 0; pass < kMaxPasses && quiet < 2; ++pass) {
            // The workers are paused while the pass queues, so the sizes read below are what it
            // queued. Otherwise a fast worker could empty the queues first and a busy pass would
            // look quiet.
            context->pauseQueueProcessing();
            pool->doDirtyDiff();
            const bool queuedAny = context->outputQueue().size() + context->inputQueue().size() != 0;
            context->resumeQueueProcessing();
            ASSERT_TRUE(brindle::test::waitFor(
                [&] { return context->outputQueue().size() + context->inputQueue().size() == 0; }));
            quiet = queuedAny ? 0 : quiet + 1;
        }
        // The limit on passes turns two sides that keep undoing each other into a failure instead
        // of an endless loop.
        ASSERT_EQ(quiet, 2) << "still queueing after " << kMaxPasses << " passes";
    }
    // d/a.txt and d/b.txt on both sides and synced.
    void syncedFolder() {
        server().mkdir("d/");
        server().put("d/a.txt", "a", "", true);
        server().put("d/b.txt", "b", "", true);
        // The files were put on the server alone. The full walk finds them and settle() downloads
        // them, so the rows reach L and R by real work and not by putRow.
        pool->doFullDiff();
        settle();
        ASSERT_EQ(brindle::test::readAll(dir.path() / "sync" / "d" / "a.txt"), "a");
        ASSERT_EQ(row("d/a.txt").localState, L);
        ASSERT_EQ(row("d/a.txt").remoteState, R);
        listener->clear();
    }
    static constexpr int kMaxPasses = 12;
};

TEST_F(FolderRaceTest, ServerDeletesFolderWhileALocalFileInsideIsEdited) {
    syncedFolder();
    writeLocal("d/a.txt", "mine");
    // The edit is marked by hand so that a dirty pass lists d/. It is made before the server's
    // delete, so the next pass meets both changes at once.
    journal().updateMemdb(RVPath("d/"), "a.txt");
    server().removeByOtherUser("d/");
    settle();
    EXPECT_EQ(brindle::test::readAll(dir.path() / "sync" / "d" / "a.txt"), "mine");
    EXPECT_EQ(server().content("d/a.txt"), "mine") << "the edit went back to the server";
    EXPECT_FALSE(localExists("d/b.txt")) << "synced and unchanged: deleted like on the server";
    EXPECT_FALSE(server().exists("d/b.txt"));
}

TEST_F(FolderRaceTest, LocalDeleteOfAFolderWhileTheServerAddsInside) {
    syncedFolder();
    std::filesystem::remove_all(dir.path() / "sync" / "d");
    // The mark names the deleted folder as an entry of the root, so the root is what gets listed
    // and found to lack it.
    journal().updateMemdb(RVPath(""), "d");
    server().putByOtherUser("d/new.txt", "theirs");
    settle();
    EXPECT_EQ(server().content("d/new.txt"), "theirs") << "never seen here: not deleted on the server";
    EXPECT_EQ(brindle::test::readAll(dir.path() / "sync" / "d" / "new.txt"), "theirs");
    EXPECT_FALSE(server().exists("d/a.txt")) << "synced and unchanged: deleted like locally";
    EXPECT_FALSE(localExists("d/a.txt"));
}

TEST_F(FolderRaceTest, LocalDeleteOfASyncedFolderGoesWhole) {
    syncedFolder();
    std::filesystem::remove_all(dir.path() / "sync" / "d");
    journal().updateMemdb(RVPath(""), "d");
    settle();
    EXPECT_FALSE(server().exists("d/"));
    EXPECT_FALSE(localExists("d"));
    // Once both sides lack the entries, their rows must be forgotten too, the folder's as well as
    // those of the files that got no delete of their own.
    EXPECT_TRUE(row("d/").path.empty());
    EXPECT_TRUE(row("d/a.txt").path.empty());
}

}  // namespace
}  // namespace kx::test
