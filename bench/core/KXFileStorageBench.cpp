// What journal lookups cost: on one journal of 100,000 records, a tryGetRecord for every record and
// a filterByState over all of them.
// - Each against the same work written against the SQLite library directly, on the same file,
//   preparing and finalizing a statement per lookup and per query, and reading the 16 columns into
//   a record. Target: the journal's side at most twice the raw side's time.
// - The lookup also against what a lookup costs at best: a statement prepared once and bound again
//   for each key, on a plain table of the same rows keyed by pathReverse, in a file of its own
//   opened with the library's defaults as the journal's is (the full diff of a large tree looks up
//   every file). Target: at most 1.5 times its time.
// The time of one lookup is shown as a figure of its own, without a target, and so is the time per
// row of listing every folder through getDirectoryList.
#include "core/src/common/KXFileStorage.h"

#include "bench/support/BenchComparison.h"
#include "bench/support/BenchFile.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/src/common/KXFileTypeMetadata.h"
#include "corelib/db/RVDBConnectionFactory.h"
#include "corelib/db/RVDBSQLiteConnector.h"

namespace {

constexpr int kRecords = 100000;
constexpr int kFolders = 500;  // recordAt spreads the records evenly over this many

using brindle::bench::BenchFolder;

kx::KXFile recordAt(int index) {
    kx::KXFile file{
        rv::fs::RVPath("dir-" + std::to_string(index % kFolders) + "/file-" + std::to_string(index) + ".txt")};
    file.localState = kx::KXFile::ON_LOCAL;
    file.remoteState = kx::KXFile::ON_REMOTE;
    file.etag = kx::KXHash("etag-" + std::to_string(index), 3);
    file.contentHash = kx::KXHash(std::string(64, 'a'), 0);
    file.modified = "2021-03-04 05:06:07";
    file.size = static_cast<uint64_t>(index) * 17;
    file.storeState = kx::KXFile::STORE_REMOTE;
    return file;
}

// The journal's columns, in the order of kJournalColumns, keyed by pathReverse.
constexpr char kCreatePlainSql[] =
    "CREATE TABLE plain (pathReverse TEXT PRIMARY KEY, path TEXT, isDirectory INTEGER, hash TEXT, "
    "localState INTEGER, etag TEXT, size INTEGER, remoteState INTEGER, modified TEXT, storeState INTEGER, "
    "collectionOwner TEXT, collectionId TEXT, shareLink TEXT, displayName TEXT, resourceType TEXT, updated TEXT)";

sqlite3_stmt* prepare(sqlite3* connection, const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(connection, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(connection));
    return statement;
}

// One journal file, filled once and shared by every benchmark of the run.
struct Journal {
    Journal() {
        rv::db::RVDBConnectionFactory::instance().add(new rv::db::RVDBSQLiteConnector);
        path = folder.dir + "/filecache.db";
        journal = rv::RVAutoPtr<kx::KXFileStorage>(new kx::KXFileStorage(rv::fs::RVPath(path)));
        keys.reserve(kRecords);
        kx::KXFileStorage::Transaction transaction(*journal);
        for (int i = 0; i < kRecords; ++i) {
            keys.push_back(recordAt(i));
            journal->add(keys.back());
        }
        transaction.commit();
        if (sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot open the journal file");
        fillPlainTable();
        // Whichever side runs first must not pay for reading the files into the page cache.
        std::vector<kx::KXFile> warm;
        journal->delta("", warm);
        if (sqlite3_exec(plain, "SELECT count(*), sum(length(hash)) FROM plain", nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(plain));
    }
    ~Journal() {
        sqlite3_close(raw);
        sqlite3_close(plain);
    }

    BenchFolder folder;
    std::string path;
    rv::RVAutoPtr<kx::KXFileStorage> journal;
    std::vector<kx::KXFile> keys;
    sqlite3* raw = nullptr;
    sqlite3* plain = nullptr;

private:
    // The same rows as the journal's, in a file of its own opened as the journal's connection is
    // (the library's defaults).
    void fillPlainTable() {
        const std::string plainPath = folder.dir + "/plain.db";
        if (sqlite3_open_v2(plainPath.c_str(), &plain, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
            SQLITE_OK)
            throw std::runtime_error("cannot create the plain table");
        sqlite3_stmt* attach = prepare(plain, "ATTACH DATABASE ? AS journal");
        sqlite3_bind_text(attach, 1, path.c_str(), -1, SQLITE_TRANSIENT);
        const int attached = sqlite3_step(attach);
        sqlite3_finalize(attach);
        const std::string fill = std::string(kCreatePlainSql) + "; INSERT INTO plain SELECT " + kx::kJournalColumns +
                                 " FROM journal.files_journal";
        if (attached != SQLITE_DONE || sqlite3_exec(plain, fill.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK ||
            sqlite3_exec(plain, "DETACH DATABASE journal", nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(plain));
    }
};

Journal& journal() {
    static Journal shared;
    return shared;
}

std::string textColumn(sqlite3_stmt* statement, int column) {
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return bytes == nullptr ? std::string()
                            : std::string(bytes, static_cast<size_t>(sqlite3_column_bytes(statement, column)));
}

void readRow(sqlite3_stmt* statement, kx::KXFile& out) {
    out.pathReverse = textColumn(statement, 0);
    out.path = textColumn(statement, 1);
    out.isDirectory = sqlite3_column_int(statement, 2) != 0;
    out.contentHash.setPackedHash(textColumn(statement, 3));
    out.localState = static_cast<kx::KXFile::State>(sqlite3_column_int(statement, 4));
    out.etag.setPackedHash(textColumn(statement, 5));
    out.size = static_cast<uint64_t>(sqlite3_column_int64(statement, 6));
    out.remoteState = static_cast<kx::KXFile::State>(sqlite3_column_int(statement, 7));
    out.modified = textColumn(statement, 8);
    out.setState(static_cast<kx::KXFile::StoreState>(sqlite3_column_int(statement, 9)));
    out.collectionOwner = textColumn(statement, 10);
    out.collectionId = textColumn(statement, 11);
    out.shareLink = textColumn(statement, 12);
    out.displayName = textColumn(statement, 13);
    out.resourceType = textColumn(statement, 14);
    out.updated = textColumn(statement, 15);
}


void BM_JournalTryGetRecord(benchmark::State& state) {
    Journal& shared = journal();
    for (auto _ : state) {
        int found = 0;
        kx::KXFile out;
        for (const kx::KXFile& key : shared.keys)
            found += shared.journal->tryGetRecord(key, out) ? 1 : 0;
        if (found != kRecords)
            throw std::runtime_error("records missing");
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_RawTryGetRecord(benchmark::State& state) {
    Journal& shared = journal();
    const std::string sql =
        std::string("select ") + kx::kJournalColumns + " from files_journal where pathReverse = ? limit 1";
    for (auto _ : state) {
        int found = 0;
        kx::KXFile out;
        for (const kx::KXFile& key : shared.keys) {
            sqlite3_stmt* statement = prepare(shared.raw, sql);
            sqlite3_bind_text64(statement, 1, key.pathReverse.data(), key.pathReverse.size(), SQLITE_STATIC,
                                SQLITE_UTF8);
            if (sqlite3_step(statement) == SQLITE_ROW) {
                readRow(statement, out);
                ++found;
            }
            sqlite3_finalize(statement);
        }
        if (found != kRecords)
            throw std::runtime_error("records missing");
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_PlainPreparedLookup(benchmark::State& state) {
    Journal& shared = journal();
    sqlite3_stmt* statement = prepare(
        shared.plain, std::string("SELECT ") + kx::kJournalColumns + " FROM plain WHERE pathReverse = ?");
    for (auto _ : state) {
        int found = 0;
        kx::KXFile out;
        for (const kx::KXFile& key : shared.keys) {
            sqlite3_bind_text64(statement, 1, key.pathReverse.data(), key.pathReverse.size(), SQLITE_STATIC,
                                SQLITE_UTF8);
            if (sqlite3_step(statement) == SQLITE_ROW) {
                readRow(statement, out);
                ++found;
            }
            sqlite3_reset(statement);
        }
        if (found != kRecords)
            throw std::runtime_error("records missing");
    }
    sqlite3_finalize(statement);
    state.SetItemsProcessed(state.iterations() * kRecords);
}

// Both filter sides fill a vector reserved once. Growing one copies every record (a KXFile has no
// move constructor), at a cost that follows the heap the other benchmarks of the run left behind
// (it doubled one side's time beside the prepared lookups): no part of either side's own work.
void BM_JournalFilterByState(benchmark::State& state) {
    Journal& shared = journal();
    std::vector<kx::KXFile> rows;
    rows.reserve(kRecords);
    for (auto _ : state) {
        if (shared.journal->filterByState(kx::KXFile::ON_LOCAL, kx::KXFile::ON_REMOTE, rows) != kRecords)
            throw std::runtime_error("rows missing");
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_RawFilterByState(benchmark::State& state) {
    Journal& shared = journal();
    const std::string sql = std::string("SELECT ") + kx::kJournalColumns +
                            " FROM files_journal WHERE remoteState = ? AND localState = ?";
    std::vector<kx::KXFile> rows;
    rows.reserve(kRecords);
    for (auto _ : state) {
        rows.clear();
        sqlite3_stmt* statement = prepare(shared.raw, sql);
        sqlite3_bind_int(statement, 1, kx::KXFile::ON_REMOTE);
        sqlite3_bind_int(statement, 2, kx::KXFile::ON_LOCAL);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            rows.emplace_back();
            readRow(statement, rows.back());
        }
        sqlite3_finalize(statement);
        if (rows.size() != static_cast<size_t>(kRecords))
            throw std::runtime_error("rows missing");
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

// The diff reads each folder's rows twice a pass (once per walk): every folder of the journal listed
// once, 100,000 rows in 500 listings.
void BM_JournalDirectoryList(benchmark::State& state) {
    Journal& shared = journal();
    for (auto _ : state) {
        size_t rows = 0;
        for (int folder = 0; folder < kFolders; ++folder) {
            const rv::RVAutoPtr<kx::KXIDirectoryList> listing =
                shared.journal->getDirectoryList(rv::fs::RVPath("dir-" + std::to_string(folder) + "/"));
            rows += listing->files.size() + listing->dirs.size();
        }
        if (rows != static_cast<size_t>(kRecords))
            throw std::runtime_error("rows missing");
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

// A repetition of a lookup side is one pass over the 100,000 keys, seconds long; the raw side that
// prepares each lookup is the slowest and gets fewer. The filters take the shared main's number of
// repetitions, a second each.
BENCHMARK(BM_JournalTryGetRecord)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(15);
BENCHMARK(BM_PlainPreparedLookup)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(15);
BENCHMARK(BM_RawTryGetRecord)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(8);
BENCHMARK(BM_JournalFilterByState)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_JournalDirectoryList)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_RawFilterByState)->Unit(benchmark::kMillisecond)->MinTime(1.0);

using brindle::bench::RatioKind;
BRINDLE_BENCH_COMPARE({"100,000 tryGetRecord: journal / raw SQLite preparing each lookup, time",
                       "BM_JournalTryGetRecord", "BM_RawTryGetRecord", RatioKind::Time, brindle::bench::atMost(2.0)});
BRINDLE_BENCH_COMPARE({"100,000 tryGetRecord: journal / prepared primary-key lookup, time", "BM_JournalTryGetRecord",
                       "BM_PlainPreparedLookup", RatioKind::Time, brindle::bench::atMost(1.5)});
BRINDLE_BENCH_COMPARE({"filterByState over 100,000: journal / raw SQLite, time", "BM_JournalFilterByState",
                       "BM_RawFilterByState", RatioKind::Time, brindle::bench::atMost(2.0)});
BRINDLE_BENCH_FIGURE({"tryGetRecord, time of one lookup in a journal of 100,000", "BM_JournalTryGetRecord", "us",
                      1e6 / kRecords, brindle::bench::noTarget()});
BRINDLE_BENCH_FIGURE({"getDirectoryList, time per row read (folders of 200)", "BM_JournalDirectoryList", "us",
                      1e6 / kRecords, brindle::bench::noTarget()});

}  // namespace
