// What the ignore list costs the watchers and listings: isBlocked over 100,000 relative paths with
// 100, 1,000 and 10,000 stored entries plus the fixed default patterns. Every path is tested against
// every entry, so the time per path should grow linearly with the entries, not faster. Target: the
// time per entry at 10,000 entries at most 1.2 times the time per entry at 1,000 (growing as
// n log n would give 1.33, as n squared 10).
#include "core/src/common/KXBlacklist.h"

#include "bench/support/BenchComparison.h"
#include "bench/support/BenchFile.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "corelib/db/RVDBConnectionFactory.h"
#include "corelib/db/RVDBSQLiteConnector.h"
#include "corelib/db/RVDBSession.h"

namespace {

constexpr int kPaths = 100000;

using brindle::bench::BenchFolder;

// Half directory entries, half file entries, spread over the same tree as the tested paths.
std::string entryText(int index) {
    if (index % 2 == 0)
        return "excluded-" + std::to_string(index) + "/";
    return "dir-" + std::to_string(index % 500) + "/sub-" + std::to_string(index % 37) + "/kept-" +
           std::to_string(index) + ".txt";
}

std::string pathText(int index) {
    return "dir-" + std::to_string(index % 500) + "/sub-" + std::to_string(index % 37) + "/file-" +
           std::to_string(index) + ".txt";
}

void storeEntries(const std::string& databasePath, int count) {
    { kx::KXBlacklist create{rv::fs::RVPath(databasePath)}; }
    rv::db::RVDBSession session(rv::db::RVDBSQLiteConnector::NAME, databasePath, 0);
    session << "BEGIN" << rv::db::now;
    for (int i = 0; i < count; ++i)
        session << "insert into path_ignore (path, type) values (" << rv::db::use(entryText(i)) << ", "
                << rv::db::use(i % 3 == 0 ? 1 : 0) << ")" << rv::db::now;
    session << "COMMIT" << rv::db::now;
}

void BM_IsBlocked(benchmark::State& state) {
    rv::db::RVDBConnectionFactory::instance().add(new rv::db::RVDBSQLiteConnector);
    BenchFolder folder;
    const std::string databasePath = folder.dir + "/kxmetadata.db";
    const int entries = static_cast<int>(state.range(0));
    storeEntries(databasePath, entries);

    kx::KXBlacklist blacklist{rv::fs::RVPath(databasePath)};
    for (const char* pattern : {".kestrix.cache/", "desktop.ini", "Icon\r", ".kestrix", ".DS_Store"})
        blacklist.add(rv::fs::RVPath(pattern));
    if (blacklist.patterns().size() != static_cast<size_t>(entries))
        throw std::runtime_error("entries not loaded");

    std::vector<rv::fs::RVPath> paths;
    paths.reserve(kPaths);
    for (int i = 0; i < kPaths; ++i)
        paths.emplace_back(pathText(i));

    for (auto _ : state) {
        size_t blocked = 0;
        for (const rv::fs::RVPath& path : paths)
            blocked += blacklist.isBlocked(path, "__self__") ? 1 : 0;
        benchmark::DoNotOptimize(blocked);
    }
    state.SetItemsProcessed(state.iterations() * kPaths);
    state.counters["entries"] = entries;
}

// A repetition at 10,000 entries takes seconds: ten of them.
BENCHMARK(BM_IsBlocked)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Repetitions(10);

BRINDLE_BENCH_COMPARE({"isBlocked growth: 10,000 / 1,000 entries, time per entry", "BM_IsBlocked/10000",
                       "BM_IsBlocked/1000", brindle::bench::RatioKind::Growth, brindle::bench::atMost(1.2), 10});

}  // namespace
