// What the case check costs a pass with many changed entries in one folder: 1,000 and 10,000
// siblings, half of them renamed to another letter case (a deleted and a created entry equal but for
// case). Siblings are paired through a map of upper-cased names, so the time per entry should stay
// about flat; a check of every pair would grow it tenfold. Target: the time per entry at 10,000 at
// most 2 times the time per entry at 1,000 (n log n gives 1.33, and 10,000 entries no longer fit
// the caches the 1,000 did: 1.42 measured; n squared gives 10).
#include "core/src/KXDiffTree.h"

#include "bench/support/BenchComparison.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

kx::KXDiffTree folderWithRenames(int entries) {
    kx::KXDiffTree tree;
    for (int i = 0; i < entries; i += 2) {
        kx::KXFile deleted{rv::fs::RVPath("Docs/report-" + std::to_string(i) + ".txt")};
        deleted.localState = kx::KXFile::ON_DELETED;
        deleted.remoteState = kx::KXFile::ON_REMOTE;
        deleted.modified = "2020-01-02 10:00:00";
        tree.insert(rv::fs::RVPath(deleted.path), deleted);
        kx::KXFile created{rv::fs::RVPath("Docs/REPORT-" + std::to_string(i) + ".txt")};
        created.localState = kx::KXFile::ON_LOCAL;
        created.modified = "2020-01-01 09:00:00";
        tree.insert(rv::fs::RVPath(created.path), created);
    }
    return tree;
}

void BM_CaseCheck(benchmark::State& state) {
    const int entries = static_cast<int>(state.range(0));
    kx::KXDiffTree tree = folderWithRenames(entries);
    for (auto _ : state) {
        kx::KXCheckCaseRenameVisitor visitor;
        tree.getRoot()->accept(&visitor);
        benchmark::DoNotOptimize(visitor.caseCollisions().size());
    }
    state.SetItemsProcessed(state.iterations() * entries);
    state.counters["entries"] = entries;
}

BENCHMARK(BM_CaseCheck)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

BRINDLE_BENCH_COMPARE({"case check growth: 10,000 / 1,000 siblings, time per entry", "BM_CaseCheck/10000",
                       "BM_CaseCheck/1000", brindle::bench::RatioKind::Growth, brindle::bench::atMost(2.0), 10});

}  // namespace
