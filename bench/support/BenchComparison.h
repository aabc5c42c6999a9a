// The comparisons and figures a benchmark program stands for. A comparison names the benchmark
// measured, the one it is measured against and the target its ratio must meet; a figure names one
// benchmark (or a set of samples a benchmark recorded itself) and the bound its median must meet,
// in a unit of its own. The shared main (BenchMain.cpp) times every repetition of all benchmarks in
// a shuffled order, so both sides of a pair share the machine's moods, then prints each row with a
// 95% band drawn from the repetitions and appends it to the file named by BRINDLE_BENCH_RATIOS.
#pragma once

#include <map>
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

// A figure on its own scale: the median of the measured samples, each a time in seconds (per
// iteration for a benchmark's repetitions), times `perSecond`, in `unit`. A benchmark that does many
// operations per iteration divides `perSecond` by their number to give the time of one. Samples a
// benchmark records itself may be other quantities (MiB of memory, requests per file): `perSecond`
// is then 1, or the scale from the recorded unit to the shown one.
struct BenchFigure {
    std::string label;
    std::string measured;
    std::string unit;  // "ms", "us", ...
    double perSecond = 1;
    Target target;
};

// Registers a comparison or a figure for the shared main; returns a value so it can run at static
// initialisation.
int addComparison(BenchComparison comparison);
int addFigure(BenchFigure figure);
const std::vector<BenchComparison>& comparisons();
const std::vector<BenchFigure>& figures();

// Up to `rounds` more rounds of the repetitions of both sides of each comparison whose band still
// reaches across its target after the first pass, for a program whose repetitions are few and
// costly and whose noise on a busy machine is wide. A round starts only when it is expected to end
// within `seconds` of the first pass's end (its expected length: the last round's, or for the first
// the timed part of its benchmarks' first repetitions), so the table's time has a known bound.
// Returns a value so it can run at static initialisation.
int setMoreRounds(int rounds, double seconds);

// A value a benchmark measured itself (one mark's latency in seconds, a peak of memory, a count of
// requests), kept under `name` beside the repetitions' times for a figure to read. Call from the
// benchmark's own thread.
void recordSample(const std::string& name, double value);
const std::map<std::string, std::vector<double>>& recordedSamples();

}  // namespace brindle::bench

#define BRINDLE_BENCH_CONCAT_INNER(a, b) a##b
#define BRINDLE_BENCH_CONCAT(a, b) BRINDLE_BENCH_CONCAT_INNER(a, b)
// BRINDLE_BENCH_COMPARE({"label", "BM_Measured", "BM_Reference", RatioKind::Time, atMost(1.5)});
#define BRINDLE_BENCH_COMPARE(...) \
    [[maybe_unused]] static const int BRINDLE_BENCH_CONCAT(brindleBenchComparison, __LINE__) = \
        ::brindle::bench::addComparison(::brindle::bench::BenchComparison __VA_ARGS__)
// BRINDLE_BENCH_FIGURE({"label", "BM_Measured", "ms", 1e3, atMost(250)});
#define BRINDLE_BENCH_FIGURE(...) \
    [[maybe_unused]] static const int BRINDLE_BENCH_CONCAT(brindleBenchFigure, __LINE__) = \
        ::brindle::bench::addFigure(::brindle::bench::BenchFigure __VA_ARGS__)
// BRINDLE_BENCH_MORE_ROUNDS(2, 120);
#define BRINDLE_BENCH_MORE_ROUNDS(rounds, seconds) \
    [[maybe_unused]] static const int BRINDLE_BENCH_CONCAT(brindleBenchMoreRounds, __LINE__) = \
        ::brindle::bench::setMoreRounds(rounds, seconds)
