// The conflict table over a real journal and a temporary sync folder: each solution code on a file
// and a folder, the local copy for a file changed on both sides (also when its copy cannot be
// made), and the walk function's order of work.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/src/KXDiffPool.h"
#include "tests/core/src/DiffPoolFixture.h"
#include "tests/support/Files.h"
#include "tests/support/WaitFor.h"
#include "tests/core/src/StateLetters.h"

namespace kx::test {
namespace {

using rv::fs::RVPath;
using namespace states;

constexpr char kCopyFailed[] = "Cannot keep your changes to docs/notes.txt as a local copy; nothing is downloaded "
                               "over it, and it is tried again later";

using ConflictTest = DiffPoolTest;

// ---- one entry per code ----

struct CodeCase {
    const char* name;
    bool directory;
    bool hasEntry;
    int32_t solution;
    S local, remote;
    bool wantResult;
    S wantLocal, wantRemote;  // the walked record after the call
    S wantRowLocal;           // the journal row (and the row below a folder) after the call
    S wantDeltaLocal, wantDeltaRemote;  // the delta row below a folder after the call
};

class ConflictCodeTest : public ConflictTest, public ::testing::WithParamInterface<CodeCase> {};

TEST_P(ConflictCodeTest, SolutionChangesRecordRowsAndDelta) {
    const CodeCase& c = GetParam();
    const std::string path = c.directory ? "d/" : "a.txt";
    putRow(path, c.local, c.remote);
    putRow("d/in.txt", c.local, c.remote);
    ageRows();
    std::vector<KXFile> delta{row(path), row("d/in.txt")};
    KXConflictTable table;
    if (c.hasEntry)
        table[path] = KXConflictSolutionItem{c.solution, std::string()};
    KXFile record = row(path);

    EXPECT_EQ(decisions().checkConflictsTable(record, delta, table), c.wantResult);
    EXPECT_EQ(record.localState, c.wantLocal);
    EXPECT_EQ(record.remoteState, c.wantRemote);
    EXPECT_EQ(row(path).localState, c.wantRowLocal);
    EXPECT_EQ(row(path).updated, kOldStamp) << "solutions leave the stamps alone";
    if (c.directory) {
        EXPECT_EQ(row("d/in.txt").localState, c.wantRowLocal);
        EXPECT_EQ(delta[1].localState, c.wantDeltaLocal);
        EXPECT_EQ(delta[1].remoteState, c.wantDeltaRemote);
    }
    EXPECT_TRUE(notices().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConflictCodeTest,
    ::testing::Values(CodeCase{"NoEntry", false, false, 0, M, M, true, M, M, M, M, M},
                      CodeCase{"Skip", false, true, 0, M, D, false, M, D, M, M, D},
                      CodeCase{"GoOn", false, true, 1, M, D, true, M, D, M, M, D},
                      CodeCase{"AboveFour", false, true, 5, M, D, true, M, D, M, M, D},
                      CodeCase{"Negative", false, true, -1, M, D, true, M, D, M, M, D},
                      CodeCase{"LocalWinsFile", false, true, 2, M, D, true, M, U, M, M, D},
                      CodeCase{"RemoteWinsFile", false, true, 3, D, M, true, U, M, D, D, M},
                      CodeCase{"LocalWinsFolder", true, true, 2, M, D, true, M, D, M, M, U},
                      CodeCase{"RemoteWinsFolder", true, true, 3, D, M, true, D, M, U, U, M},
                      CodeCase{"KeepBothFolderIsSkipped", true, true, 4, M, M, false, M, M, M, M, M}),
    [](const ::testing::TestParamInfo<CodeCase>& info) { return std::string(info.param.name); });

// ---- which state pairs are conflicts, and their codes ----

struct PairCase {
    S local, remote;
    int32_t solution;  // -1: no entry
};

std::string pairName(const ::testing::TestParamInfo<PairCase>& info) {
    return "Local" + std::to_string(info.param.local) + "Remote" + std::to_string(info.param.remote);
}

class ConflictPairTest : public ConflictTest, public ::testing::WithParamInterface<PairCase> {};

TEST_P(ConflictPairTest, PairGetsItsCode) {
    const PairCase& c = GetParam();
    writeLocal("docs/a.txt", "mine");
    putRow("docs/", L, R);
    putRow("docs/a.txt", c.local, c.remote);
    KXDirtyPass pass;
    KXConflictTable table;
    decisions().readConflicts(pass, table);
    if (c.solution < 0) {
        EXPECT_TRUE(table.empty());
        return;
    }
    ASSERT_EQ(table.size(), 1u);
    ASSERT_EQ(table.count("docs/a.txt"), 1u);
    EXPECT_EQ(table["docs/a.txt"].solution, c.solution);
    EXPECT_EQ(table["docs/a.txt"].newName, c.solution == 4 ? "a (Local Copy).txt" : "");
}

std::vector<PairCase> everyPair() {
    std::vector<PairCase> pairs;
    for (S local : {U, L, R, M, D})
        for (S remote : {U, L, R, M, D}) {
            int32_t solution = -1;
            if (local == D && remote == M)
                solution = 3;  // the server's version comes down again
            else if (local == M && remote == D)
                solution = 2;  // the local version goes up again
            else if (local == M && remote == M)
                solution = 4;  // the local version is kept beside the server's
            pairs.push_back(PairCase{local, remote, solution});
        }
    return pairs;
}

INSTANTIATE_TEST_SUITE_P(Pairs, ConflictPairTest, ::testing::ValuesIn(everyPair()), pairName);

TEST_F(ConflictTest, FileChangedLocallyThatBecameAFolderOnTheServerIsKeptAside) {
    writeLocal("docs/a.txt", "mine");
    putRow("docs/", L, R);
    putRow("docs/a.txt", M, D);
    putRow("docs/a.txt/", U, R);
    KXDirtyPass pass;
    KXConflictTable table;
    decisions().readConflicts(pass, table);
    ASSERT_EQ(table.count("docs/a.txt"), 1u);
    EXPECT_EQ(table["docs/a.txt"].solution, 4) << "not uploaded again: the name is the folder's";
    EXPECT_EQ(table["docs/a.txt"].newName, "a (Local Copy).txt");
}

// ---- both changed: the local copy ----

TEST_F(ConflictTest, LocalCopyTakesTheNextFreeNameAndTheServerVersionComes) {
    writeLocal("docs/notes.txt", "mine");
    writeLocal("docs/notes (Local Copy).txt", "older copy");
    server().mkdir("docs/");
    server().put("docs/notes.txt", "theirs", "", true);
    putRow("docs/", L, R);
    putRow("docs/notes.txt", M, M, hashOf("mine"), "1:2");
    ageRows();
    KXConflictTable table;
    KXFile record = row("docs/notes.txt");
    decisions().localCopyName(record, table);
    ASSERT_EQ(table.count("docs/notes.txt"), 1u);
    EXPECT_EQ(table["docs/notes.txt"].solution, 4);
    EXPECT_EQ(table["docs/notes.txt"].newName, "notes (Local Copy) (1).txt");

    std::vector<KXFile> delta{record};
    ASSERT_TRUE(decisions().checkConflictsTable(record, delta, table));
    EXPECT_EQ(brindle::test::readAll(dir.path() / "sync" / "docs" / "notes (Local Copy) (1).txt"), "mine");
    EXPECT_EQ(brindle::test::readAll(dir.path() / "sync" / "docs" / "notes (Local Copy).txt"), "older copy");
    EXPECT_FALSE(localExists("docs/notes.txt"));
    EXPECT_EQ(record.localState, U);
    EXPECT_EQ(row("docs/notes.txt").localState, U);
    EXPECT_EQ(row("docs/notes.txt").updated, kOldStamp);
    EXPECT_EQ(dirtyFolders(), std::vector<std::string>{"docs/"});

    decisions().compareRecord(record);
    ASSERT_EQ(context->inputQueue().size(), 1u) << "the server version is downloaded under the old name";
    EXPECT_EQ(context->inputQueue().queue.items.front()->getRecord()->path, "docs/notes.txt");
}

TEST_F(ConflictTest, FailedLocalCopyDownloadsNothingAndRetriesAfterItsBackOff) {
    // The local file went after the listing saw it changed: it cannot be set aside, and the
    // download must not take its place as though it had been.
    holdRetryClock();
    putRow("docs/", L, R);
    putRow("docs/notes.txt", M, M, hashOf("mine"), "1:2");
    ageRows();
    KXConflictTable table;
    KXFile record = row("docs/notes.txt");
    decisions().localCopyName(record, table);
    std::vector<KXFile> delta{record};

    EXPECT_FALSE(decisions().checkConflictsTable(record, delta, table));
    EXPECT_EQ(record.localState, M);
    EXPECT_EQ(row("docs/notes.txt").localState, M);
    EXPECT_EQ(row("docs/notes.txt").remoteState, M);
    EXPECT_NE(row("docs/notes.txt").updated, kOldStamp) << "stamped, so a later pass reads it again";
    EXPECT_EQ(context->retryBackoff().failures("docs/notes.txt"), 1);
    EXPECT_EQ(notices(), std::vector<std::string>{kCopyFailed});

    // Until its retry is due the record is skipped without a try.
    EXPECT_FALSE(decisions().checkConflictsTable(record, delta, table));
    EXPECT_EQ(context->retryBackoff().failures("docs/notes.txt"), 1);

    // Due and still failing: backed off longer, no second notice.
    passRetryDelays();
    ASSERT_TRUE(context->retryBackoff().isDue("docs/notes.txt"));
    EXPECT_FALSE(decisions().checkConflictsTable(record, delta, table));
    EXPECT_EQ(context->retryBackoff().failures("docs/notes.txt"), 2);
    EXPECT_EQ(notices().size(), 1u);
    EXPECT_EQ(context->inputQueue().size(), 0u);

    // Back in place: the copy is made and the failures are forgotten.
    writeLocal("docs/notes.txt", "mine");
    passRetryDelays();
    ASSERT_TRUE(context->retryBackoff().isDue("docs/notes.txt"));
    EXPECT_TRUE(decisions().checkConflictsTable(record, delta, table));
    EXPECT_TRUE(localExists("docs/notes (Local Copy).txt"));
    EXPECT_EQ(context->retryBackoff().failures("docs/notes.txt"), 0);
}

TEST_F(ConflictTest, UnsolvedConflictIsNeitherDownloadedNorReportedAsSolved) {
    pool->setPassStep(nullptr);
    pool->setFreeSpaceProbe([] { return uint64_t(1) << 40; });
    pool->clearStopping();
    // Changed on both sides, and the local file cannot be set aside (it is not there to move).
    // Once its back-off passed, a pass would list the folder again and find the file deleted: the
    // two passes here come within it, however slowly they run.
    holdRetryClock();
    server().mkdir("docs/");
    server().put("docs/notes.txt", "theirs", "", true);
    putRow("docs/", L, R);
    putRow("docs/notes.txt", M, M, hashOf("mine"), "1:1");
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        pool->doDirtyDiff();
        EXPECT_EQ(context->inputQueue().size(), 0u);
        EXPECT_EQ(row("docs/notes.txt").localState, M);
        EXPECT_EQ(notices(), std::vector<std::string>{kCopyFailed}) << "one warning, no \"collision autosolved\"";
    }
}

// ---- the walk function ----

TEST_F(ConflictTest, WalkWhileStoppingTouchesNothing) {
    putRow("a.txt", L, U);
    KXFile record = row("a.txt");
    std::vector<KXFile> delta{record};
    KXConflictTable table;
    ASSERT_TRUE(pool->isStopping());
    EXPECT_FALSE(decisions().walkRecord(record, delta, table));
    EXPECT_EQ(pool->getMaxUpdated(), "");
    EXPECT_EQ(context->outputQueue().size(), 0u);
}

TEST_F(ConflictTest, SkippedRecordStillMovesTheCursor) {
    putRow("a.txt", L, U);
    setUpdated("a.txt", "2030-01-02 03:04:05");
    KXFile record = row("a.txt");
    std::vector<KXFile> delta{record};
    KXConflictTable table{{"a.txt", KXConflictSolutionItem{0, ""}}};
    pool->clearStopping();
    EXPECT_TRUE(decisions().walkRecord(record, delta, table));
    EXPECT_EQ(pool->getMaxUpdated(), "2030-01-02 03:04:05");
    EXPECT_EQ(context->outputQueue().size(), 0u) << "skipped: no decision";
    EXPECT_EQ(listener->count("progressStart"), 0u);
}

}  // namespace
}  // namespace kx::test
