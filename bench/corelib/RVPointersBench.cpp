// What a reference costs: RVAutoPtr and RVSharedPtr copies against std::shared_ptr.
#include "corelib/RVRef.h"
#include "corelib/RVSharedPtr.h"

#include <benchmark/benchmark.h>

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
    auto held = std::make_shared<int>(1);
    for (auto _ : state) {
        std::shared_ptr<int> copy(held);
        benchmark::DoNotOptimize(copy.get());
    }
}
BENCHMARK(BM_StdSharedPtrCopy);

}  // namespace
