// What the statement layer costs: 100,000 inserts with bound values in one transaction, through the
// layer and through the raw SQLite API. The raw side prepares, binds, steps and finalizes one
// statement per row, as the layer does, so the difference is the layer's own work. Target: the
// layer's time at most 1.5 times the raw API's.
#include "corelib/db/RVDBConnectionFactory.h"
#include "corelib/db/RVDBSQLiteConnector.h"
#include "corelib/db/RVDBSession.h"

#include "bench/support/BenchComparison.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace {

// Both sides insert this many rows per iteration and report it as items, so the ratio compares
// equal work. Each makes a new database and its table with the clock paused, then times the
// transaction.
constexpr int kRows = 100000;

// A fresh database file for one run, removed afterwards.
class BenchDatabase {
public:
    BenchDatabase() {
        // mkdtemp overwrites the six X's in place, so it needs a writable string, which afterwards
        // holds the real folder name.
        std::string pattern = (std::filesystem::temp_directory_path() / "brindle-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        dir = pattern;
        path = dir + "/bench.db";
    }
    ~BenchDatabase() {
        std::error_code ignored;  // a leftover temporary folder harms nothing
        std::filesystem::remove_all(dir, ignored);
    }
    std::string dir;
    std::string path;
};

// Row 7 gives "folder/file-7.txt"; over the rows used here the length runs from 17 to 21
// characters.
std::string nameOf(int row) { return "folder/file-" + std::to_string(row) + ".txt"; }

void BM_LayerInsertBound(benchmark::State& state) {
    rv::db::RVDBConnectionFactory::instance().add(new rv::db::RVDBSQLiteConnector);
    for (auto _ : state) {
        state.PauseTiming();
        BenchDatabase database;
        // Declared after `database`, so it is destroyed first, before the folder is removed.
        rv::db::RVDBSession session(rv::db::RVDBSQLiteConnector::NAME, database.path, 0);
        session << "CREATE TABLE t(k INTEGER, name VARCHAR)" << rv::db::now;
        state.ResumeTiming();

        // Without an explicit transaction SQLite would commit every insert on its own, and that
        // cost would drown the layer's.
        session << "BEGIN TRANSACTION" << rv::db::now;
        // The string from nameOf is a temporary that lives to the end of the full expression, so
        // it still exists when rv::db::now is streamed. Splitting the chain would end its life
        // earlier.
        for (int row = 0; row < kRows; ++row)
            session << "INSERT INTO t(k, name) VALUES(" << rv::db::use(row) << ", " << rv::db::use(nameOf(row))
                    << ")" << rv::db::now;
        session << "COMMIT TRANSACTION" << rv::db::now;
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_LayerInsertBound)->Unit(benchmark::kMillisecond);

// The expected code is a parameter because a finished step returns SQLITE_DONE where the other
// calls return SQLITE_OK.
void check(sqlite3* db, int result, int expected) {
    if (result != expected)
        throw std::runtime_error(sqlite3_errmsg(db));
}

void BM_RawInsertBound(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        BenchDatabase database;
        sqlite3* db = nullptr;
        check(db, sqlite3_open_v2(database.path.c_str(), &db,
                                  SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, nullptr),
              SQLITE_OK);
        check(db, sqlite3_exec(db, "CREATE TABLE t(k INTEGER, name VARCHAR)", nullptr, nullptr, nullptr),
              SQLITE_OK);
        state.ResumeTiming();

        check(db, sqlite3_exec(db, "BEGIN TRANSACTION", nullptr, nullptr, nullptr), SQLITE_OK);
        for (int row = 0; row < kRows; ++row) {
            const std::string name = nameOf(row);
            sqlite3_stmt* statement = nullptr;
            check(db, sqlite3_prepare_v2(db, "INSERT INTO t(k, name) VALUES(?, ?)", -1, &statement, nullptr),
                  SQLITE_OK);
            check(db, sqlite3_bind_int64(statement, 1, row), SQLITE_OK);
            // SQLITE_STATIC makes SQLite keep the pointer without copying, so `name` must stay
            // unchanged until the statement is finalized below.
            check(db, sqlite3_bind_text64(statement, 2, name.data(), name.size(), SQLITE_STATIC, SQLITE_UTF8),
                  SQLITE_OK);
            check(db, sqlite3_step(statement), SQLITE_DONE);
            sqlite3_finalize(statement);
        }
        check(db, sqlite3_exec(db, "COMMIT TRANSACTION", nullptr, nullptr, nullptr), SQLITE_OK);

        // Closing comes after every statement is finalized, since sqlite3_close refuses while one
        // is open. The clock is resumed because the next iteration begins by pausing it.
        state.PauseTiming();
        sqlite3_close(db);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_RawInsertBound)->Unit(benchmark::kMillisecond);

// The names must match the registered benchmarks, layer first as the numerator: 150 ms against 100
// ms raw is exactly at the limit.
BRINDLE_BENCH_COMPARE({"100,000 bound inserts: statement layer / raw SQLite, time", "BM_LayerInsertBound",
                       "BM_RawInsertBound", brindle::bench::RatioKind::Time, brindle::bench::atMost(1.5)});

}  // namespace
