// The comparisons a benchmark program stands for: each names the benchmark measured, the one it is
// measured against and the target its ratio must meet. The shared main (BenchMain.cpp) times every
// repetition of all benchmarks in a shuffled order, so both sides of a pair share the machine's
// moods, then prints each comparison and appends it to the file named by BRINDLE_BENCH_RATIOS.
#pragma once

#include <string>
#include <vector>

namespace brindle::bench {

// How the two sides' times become the ratio the target speaks of.
enum class RatioKind {
    Time,    // time(measured) / time(reference): lower is better
    Speed,   // time(reference) / time(measured), the throughput ratio: higher is better
    Growth,  // time(measured) / (time(reference) * sizeFactor): 1 when the time grows as the size does
};

enum class Bound { AtLeast, AtMost, None };

struct Target {
    Bound bound = Bound::None;
    double value = 0;
};

inline Target atLeast(double value) { return {Bound::AtLeast, value}; }
inline Target atMost(double value) { return {Bound::AtMost, value}; }
inline Target noTarget() { return {}; }

// Benchmarks are named as registered, with their arguments ("BM_IsBlocked/10000"), without the
// suffixes the library adds for timing options and repetitions.
struct BenchComparison {
    std::string label;
    std::string measured;
    std::string reference;
    RatioKind kind = RatioKind::Time;
    Target target;
    double sizeFactor = 1;  // Growth only: how many times larger the measured side's input is
};

// Registers a comparison for the shared main; returns a value so it can run at static initialisation.
int addComparison(BenchComparison comparison);
const std::vector<BenchComparison>& comparisons();

}  // namespace brindle::bench

#define BRINDLE_BENCH_CONCAT_INNER(a, b) a##b
#define BRINDLE_BENCH_CONCAT(a, b) BRINDLE_BENCH_CONCAT_INNER(a, b)
// BRINDLE_BENCH_COMPARE({"label", "BM_Measured", "BM_Reference", RatioKind::Time, atMost(1.5)});
#define BRINDLE_BENCH_COMPARE(...) \
    [[maybe_unused]] static const int BRINDLE_BENCH_CONCAT(brindleBenchComparison, __LINE__) = \
        ::brindle::bench::addComparison(::brindle::bench::BenchComparison __VA_ARGS__)
