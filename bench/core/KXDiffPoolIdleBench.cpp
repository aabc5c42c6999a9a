// An idle dirty pass (no marks, no changed rows) over a journal of 100,000 rows, against the same
// queries (delta from the cursor, the three state-pair queries) as raw prepared SQLite statements
// on that file: that ratio is what the journal and the pass add to their queries. Target: ratio at
// most 2. The queries scan the whole table, having no index on `updated` or on the state pair, so
// the pass is also shown against the same four answers from a plain table of the same rows with
// those indexes, its statements prepared once, and as a figure of its own; neither has a target.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/src/common/KXFileTypeMetadata.h"

#include "bench/core/DiffPoolBenchEngine.h"
#include "bench/support/BenchComparison.h"

namespace {

using brindle::bench::Engine;

constexpr int kJournalRows = 100000;
constexpr double kIdleTarget = 2.0;
constexpr char kOldStamp[] = "2000-01-01 00:00:00";

sqlite3_stmt* prepare(sqlite3* connection, const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(connection, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(connection));
    return statement;
}

std::string textColumn(sqlite3_stmt* statement, int column) {
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return bytes == nullptr ? std::string()
                            : std::string(bytes, static_cast<size_t>(sqlite3_column_bytes(statement, column)));
}

// Reads every row a query gives into records, as the journal does, then finalizes the statement or
// resets it for another run.
size_t readRows(sqlite3_stmt* statement, std::vector<kx::KXFile>& out, bool finalize = true) {
    out.clear();
    while (sqlite3_step(statement) == SQLITE_ROW) {
        out.emplace_back();
        kx::KXFile& row = out.back();
        row.pathReverse = textColumn(statement, 0);
        row.path = textColumn(statement, 1);
        row.contentHash.setPackedHash(textColumn(statement, 3));
        row.localState = static_cast<kx::KXFile::State>(sqlite3_column_int(statement, 4));
        row.etag.setPackedHash(textColumn(statement, 5));
        row.remoteState = static_cast<kx::KXFile::State>(sqlite3_column_int(statement, 7));
        row.modified = textColumn(statement, 8);
        row.updated = textColumn(statement, 15);
    }
    if (finalize)
        sqlite3_finalize(statement);
    else
        sqlite3_reset(statement);
    return out.size();
}

// The journal's columns in the order of kJournalColumns, `dir` after them, and the indexes an idle
// pass would use.
constexpr char kCreatePlainSql[] =
    "CREATE TABLE plain (pathReverse TEXT PRIMARY KEY, path TEXT, isDirectory INTEGER, hash TEXT, "
    "localState INTEGER, etag TEXT, size INTEGER, remoteState INTEGER, modified TEXT, storeState INTEGER, "
    "collectionOwner TEXT, collectionId TEXT, shareLink TEXT, displayName TEXT, resourceType TEXT, updated TEXT, "
    "dir TEXT);"
    "CREATE INDEX plain_updated ON plain (updated);"
    "CREATE INDEX plain_states ON plain (remoteState, localState);";

// One journal of 100,000 settled rows, older than the pool's cursor, shared by all sides.
struct IdleJournal {
    IdleJournal() {
        kx::KXFileStorage& journal = *engine.context->files();
        {
            kx::KXFileStorage::Transaction transaction(journal);
            for (int i = 0; i < kJournalRows; ++i) {
                kx::KXFile row{
                    rv::fs::RVPath("dir-" + std::to_string(i % 500) + "/file-" + std::to_string(i) + ".txt")};
                row.localState = kx::KXFile::ON_LOCAL;
                row.remoteState = kx::KXFile::ON_REMOTE;
                row.contentHash = kx::KXHash(std::string(64, 'a'), 0);
                row.etag = kx::KXHash("id-" + std::to_string(i), 1);
                journal.add(row);
            }
            transaction.commit();
        }
        if (sqlite3_open_v2(engine.journalPath().c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot open the journal");
        const std::string age = std::string("UPDATE files_journal SET updated = '") + kOldStamp + "'";
        if (sqlite3_exec(raw, age.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(raw));
        engine.pool->clearStopping();
        engine.pool->doDirtyDiff();  // the first pass after a start reads every row; the cursor moves on
        engine.pool->doDirtyDiff();
        cursor = engine.pool->getMaxUpdated();
        fillPlainTable();
    }
    ~IdleJournal() {
        sqlite3_close(raw);
        sqlite3_close(plain);
    }

    Engine engine;
    sqlite3* raw = nullptr;
    sqlite3* plain = nullptr;
    std::string cursor;

private:
    // A copy of the journal's rows in a file of its own, opened with the library's defaults as the
    // journal's connection is.
    void fillPlainTable() {
        const std::string plainPath = engine.folder.dir + "/plain.db";
        if (sqlite3_open_v2(plainPath.c_str(), &plain, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
            SQLITE_OK)
            throw std::runtime_error("cannot create the plain table");
        sqlite3_stmt* attach = prepare(plain, "ATTACH DATABASE ? AS journal");
        sqlite3_bind_text(attach, 1, engine.journalPath().c_str(), -1, SQLITE_TRANSIENT);
        const int attached = sqlite3_step(attach);
        sqlite3_finalize(attach);
        const std::string fill = std::string(kCreatePlainSql) + "INSERT INTO plain SELECT " + kx::kJournalColumns +
                                 ", dir FROM journal.files_journal;";
        if (attached != SQLITE_DONE || sqlite3_exec(plain, fill.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK ||
            sqlite3_exec(plain, "DETACH DATABASE journal", nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(plain));
    }
};

IdleJournal& idleJournal() {
    static IdleJournal shared;
    return shared;
}

void BM_IdleDirtyPass(benchmark::State& state) {
    IdleJournal& shared = idleJournal();
    for (auto _ : state)
        shared.engine.pool->doDirtyDiff();
}

void BM_RawIdleQueries(benchmark::State& state) {
    IdleJournal& shared = idleJournal();
    const std::string deltaSql =
        std::string("SELECT ") + kx::kJournalColumns + " FROM files_journal WHERE updated >= ? ORDER BY dir";
    const std::string pairSql =
        std::string("SELECT ") + kx::kJournalColumns + " FROM files_journal WHERE remoteState = ? AND localState = ?";
    const int pairs[3][2] = {{kx::KXFile::ON_DELETED, kx::KXFile::ON_MODIFIED},
                             {kx::KXFile::ON_MODIFIED, kx::KXFile::ON_DELETED},
                             {kx::KXFile::ON_MODIFIED, kx::KXFile::ON_MODIFIED}};
    std::vector<kx::KXFile> rows;
    for (auto _ : state) {
        sqlite3_stmt* delta = prepare(shared.raw, deltaSql);
        sqlite3_bind_text(delta, 1, shared.cursor.c_str(), -1, SQLITE_TRANSIENT);
        size_t read = readRows(delta, rows);
        for (const auto& pair : pairs) {
            sqlite3_stmt* statement = prepare(shared.raw, pairSql);
            sqlite3_bind_int(statement, 1, pair[1]);
            sqlite3_bind_int(statement, 2, pair[0]);
            read += readRows(statement, rows);
        }
        if (read != 0)
            throw std::runtime_error("an idle journal has no changed rows");
    }
}

void BM_PlainIndexedIdleQueries(benchmark::State& state) {
    IdleJournal& shared = idleJournal();
    sqlite3_stmt* delta = prepare(shared.plain, std::string("SELECT ") + kx::kJournalColumns +
                                                    " FROM plain WHERE updated >= ? ORDER BY dir");
    sqlite3_stmt* pair = prepare(shared.plain, std::string("SELECT ") + kx::kJournalColumns +
                                                   " FROM plain WHERE remoteState = ? AND localState = ?");
    const int pairs[3][2] = {{kx::KXFile::ON_DELETED, kx::KXFile::ON_MODIFIED},
                             {kx::KXFile::ON_MODIFIED, kx::KXFile::ON_DELETED},
                             {kx::KXFile::ON_MODIFIED, kx::KXFile::ON_MODIFIED}};
    std::vector<kx::KXFile> rows;
    for (auto _ : state) {
        sqlite3_bind_text(delta, 1, shared.cursor.c_str(), -1, SQLITE_STATIC);
        size_t read = readRows(delta, rows, false);
        for (const auto& states : pairs) {
            sqlite3_bind_int(pair, 1, states[1]);
            sqlite3_bind_int(pair, 2, states[0]);
            read += readRows(pair, rows, false);
        }
        if (read != 0)
            throw std::runtime_error("an idle journal has no changed rows");
    }
    sqlite3_finalize(delta);
    sqlite3_finalize(pair);
}

BENCHMARK(BM_IdleDirtyPass)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawIdleQueries)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainIndexedIdleQueries)->Unit(benchmark::kMillisecond)->UseRealTime();

using brindle::bench::RatioKind;
BRINDLE_BENCH_COMPARE({"idle dirty pass over 100,000 rows / its raw SQLite queries, time", "BM_IdleDirtyPass",
                       "BM_RawIdleQueries", RatioKind::Time, brindle::bench::atMost(kIdleTarget)});
BRINDLE_BENCH_COMPARE({"idle dirty pass over 100,000 rows / indexed queries on a plain table, time",
                       "BM_IdleDirtyPass", "BM_PlainIndexedIdleQueries", RatioKind::Time, brindle::bench::noTarget()});
BRINDLE_BENCH_FIGURE({"idle dirty pass over 100,000 rows", "BM_IdleDirtyPass", "ms", 1e3, brindle::bench::noTarget()});

}  // namespace
