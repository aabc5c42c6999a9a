// What a reference costs: RVAutoPtr and RVSharedPtr copies against std::shared_ptr. No target: the
// ratios are shown for reference. libstdc++ counts std::shared_ptr's references without atomic
// operations until the process starts a thread, which the program always does: the shared main
// starts one first, and the std::shared_ptr side refuses to run in a process that never did.
#include "corelib/RVRef.h"
#include "corelib/RVSharedPtr.h"

#include "bench/support/BenchComparison.h"

#include <benchmark/benchmark.h>
#include <sys/single_threaded.h>

#include <memory>

namespace {

struct Counted : rv::RVRef {
    int value = 0;
};

void BM_RVAutoPtrCopy(benchmark::State& state) {
    rv::RVAutoPtr<Counted> held(new Counted);
    for (auto _ : state) {
        rv::RVAutoPtr<Counted> copy(held);
        benchmark::DoNotOptimize(copy.get());
    }
}
BENCHMARK(BM_RVAutoPtrCopy);

void BM_RVSharedPtrCopy(benchmark::State& state) {
    rv::RVSharedPtr<int> held(new int(1));
    for (auto _ : state) {
        rv::RVSharedPtr<int> copy(held);
        benchmark::DoNotOptimize(copy.get());
    }
}
BENCHMARK(BM_RVSharedPtrCopy);

void BM_StdSharedPtrCopy(benchmark::State& state) {
    if (__libc_single_threaded) {
        state.SkipWithError("no thread was ever started: std::shared_ptr's counts would not be atomic");
        return;
    }
    auto held = std::make_shared<int>(1);
    for (auto _ : state) {
        std::shared_ptr<int> copy(held);
        benchmark::DoNotOptimize(copy.get());
    }
}
BENCHMARK(BM_StdSharedPtrCopy);

using brindle::bench::RatioKind;
BRINDLE_BENCH_COMPARE({"RVAutoPtr copy / std::shared_ptr copy, time", "BM_RVAutoPtrCopy", "BM_StdSharedPtrCopy",
                       RatioKind::Time, brindle::bench::noTarget()});
BRINDLE_BENCH_COMPARE({"RVSharedPtr copy / std::shared_ptr copy, time", "BM_RVSharedPtrCopy",
                       "BM_StdSharedPtrCopy", RatioKind::Time, brindle::bench::noTarget()});

}  // namespace
