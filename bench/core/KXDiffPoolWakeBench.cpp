// Wake latency: 100 marks, each made while the diff thread waits with both queues empty; median and
// worst time from the mark to the pass. Target: median under 250 ms (about 2.5 s without the wake),
// a figure of its own in the final table, its band drawn from the 100 marks.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/core/DiffPoolBenchEngine.h"
#include "bench/support/BenchComparison.h"

namespace {

using brindle::bench::Clock;
using brindle::bench::Engine;

constexpr int kWakeMarks = 100;
constexpr double kWakeTargetMs = 250.0;
constexpr const char* kLatencySamples = "wake latency";

void BM_WakeLatency(benchmark::State& state) {
    Engine engine;
    std::mutex mutex;
    std::condition_variable passed;
    int passes = 0;
    Clock::time_point lastPass;
    engine.pool->setPassStep([&](kx::KXDirtyPass&) {
        std::lock_guard<std::mutex> lock(mutex);
        ++passes;
        lastPass = Clock::now();
        passed.notify_all();
    });
    std::vector<double> latencies;
    for (auto _ : state) {
        latencies.clear();
        {
            std::lock_guard<std::mutex> lock(mutex);
            passes = 0;
        }
        engine.pool->start(false);
        for (int i = 0; i <= kWakeMarks; ++i) {
            int seen = 0;
            {
                std::unique_lock<std::mutex> lock(mutex);
                passed.wait(lock, [&] { return passes > 0; });
                seen = passes;
            }
            if (i == kWakeMarks)
                break;
            // Let the thread finish the pass and go to its wait.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const Clock::time_point marked = Clock::now();
            engine.context->files()->updateMemdb(rv::fs::RVPath(""), "");
            std::unique_lock<std::mutex> lock(mutex);
            passed.wait(lock, [&] { return passes > seen; });
            const std::chrono::duration<double> latency = lastPass - marked;
            latencies.push_back(latency.count() * 1e3);
            brindle::bench::recordSample(kLatencySamples, latency.count());
        }
        engine.pool->stop(true);
    }
    std::sort(latencies.begin(), latencies.end());
    state.counters["median_ms"] = latencies[latencies.size() / 2];
    state.counters["worst_ms"] = latencies.back();
    state.counters["target_median_max_ms"] = kWakeTargetMs;
}

BENCHMARK(BM_WakeLatency)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(1);

BRINDLE_BENCH_FIGURE({"wake latency: mark to pass, median of 100 marks", kLatencySamples, "ms", 1e3,
                      brindle::bench::atMost(kWakeTargetMs)});

}  // namespace
