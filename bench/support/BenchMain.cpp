// The main of every benchmark program: runs the benchmarks with their repetitions shuffled together,
// shows the aggregates, then weighs each registered comparison. A comparison is reported with a
// 95% band of its ratio, so a verdict within the noise says so instead of guessing.
#include "bench/support/BenchComparison.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace brindle::bench {

namespace {

// Enough repetitions that the spread of the ratio is small beside the targets' margins; a
// benchmark whose repetition is expensive sets fewer with ->Repetitions().
constexpr const char* kDefaultRepetitions = "--benchmark_repetitions=10";
constexpr const char* kInterleave = "--benchmark_enable_random_interleaving=true";
constexpr const char* kRatiosFileVariable = "BRINDLE_BENCH_RATIOS";
// 1.96 standard errors of a median (1.2533 sigma / sqrt(n)), with sigma = IQR / 1.349.
constexpr double kMedianBandPerIqr = 1.96 * 1.2533 / 1.349;

std::vector<BenchComparison>& registry() {
    static std::vector<BenchComparison> all;
    return all;
}

// Keeps each repetition's time per iteration, in seconds, by benchmark name; shows only the
// aggregates of repeated benchmarks, since the repetitions arrive shuffled.
class RunCollector : public benchmark::ConsoleReporter {
public:
    explicit RunCollector(OutputOptions options) : ConsoleReporter(options) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> shown;
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0) {
                // Benchmarks timed in real or manual time carry that time in the real field.
                const double total =
                    run.run_name.time_type.empty() ? run.cpu_accumulated_time : run.real_accumulated_time;
                times[nameOf(run)].push_back(total / static_cast<double>(run.iterations));
            }
            if (run.run_type == Run::RT_Aggregate || run.repetitions <= 1 || run.error_occurred)
                shown.push_back(run);
        }
        if (!shown.empty())
            ConsoleReporter::ReportRuns(shown);
    }

    std::map<std::string, std::vector<double>> times;

private:
    static std::string nameOf(const Run& run) {
        return run.run_name.args.empty() ? run.run_name.function_name
                                         : run.run_name.function_name + "/" + run.run_name.args;
    }
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double quantile(std::vector<double> values, double q) {
    std::sort(values.begin(), values.end());
    const double position = q * static_cast<double>(values.size() - 1);
    const size_t below = static_cast<size_t>(position);
    const size_t above = std::min(below + 1, values.size() - 1);
    return values[below] + (values[above] - values[below]) * (position - static_cast<double>(below));
}

double ratioOf(const BenchComparison& comparison, double measured, double reference) {
    switch (comparison.kind) {
    case RatioKind::Time:
        return measured / reference;
    case RatioKind::Speed:
        return reference / measured;
    case RatioKind::Growth:
        return measured / (reference * comparison.sizeFactor);
    }
    return 0;
}

std::string format(const char* pattern, double value) {
    char text[32];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

std::string targetText(const Target& target) {
    switch (target.bound) {
    case Bound::AtLeast:
        return format(">= %.2f", target.value);
    case Bound::AtMost:
        return format("<= %.2f", target.value);
    case Bound::None:
        break;
    }
    return "none";
}

// "holds" and "FAILS" only when the whole spread lies on one side of the target.
std::string verdict(const Target& target, double ratio, double noise) {
    if (target.bound == Bound::None)
        return "no target";
    const bool higherIsBetter = target.bound == Bound::AtLeast;
    const auto meets = [&](double value) { return higherIsBetter ? value >= target.value : value <= target.value; };
    if (meets(higherIsBetter ? ratio - noise : ratio + noise))
        return "holds";
    if (!meets(higherIsBetter ? ratio + noise : ratio - noise))
        return "FAILS";
    return "within noise";
}

struct Row {
    std::string label, ratio, noise, target, verdict;
};

Row weigh(const BenchComparison& comparison, const std::map<std::string, std::vector<double>>& times) {
    Row row{comparison.label, "-", "-", targetText(comparison.target), "no result"};
    const auto measured = times.find(comparison.measured);
    const auto reference = times.find(comparison.reference);
    if (measured == times.end() || reference == times.end())
        return row;
    const double ratio = ratioOf(comparison, median(measured->second), median(reference->second));
    // The spread: a 95% band of the median ratio, from the interquartile range of the ratios of
    // same-numbered repetitions (a robust standard deviation), narrowing as repetitions are added.
    std::vector<double> paired;
    for (size_t i = 0; i < std::min(measured->second.size(), reference->second.size()); ++i)
        paired.push_back(ratioOf(comparison, measured->second[i], reference->second[i]));
    const double noise =
        paired.size() < 2 ? 0
                          : kMedianBandPerIqr * (quantile(paired, 0.75) - quantile(paired, 0.25)) /
                                std::sqrt(static_cast<double>(paired.size()));
    row.ratio = format("%.2f", ratio);
    row.noise = format("%.2f", noise);
    row.verdict = verdict(comparison.target, ratio, noise);
    return row;
}

}  // namespace

int addComparison(BenchComparison comparison) {
    registry().push_back(std::move(comparison));
    return static_cast<int>(registry().size());
}

const std::vector<BenchComparison>& comparisons() { return registry(); }

}  // namespace brindle::bench

int main(int argc, char** argv) {
    using namespace brindle::bench;
    // The defaults come first, so flags given on the command line replace them.
    std::vector<char*> args{argv[0], const_cast<char*>(kInterleave), const_cast<char*>(kDefaultRepetitions)};
    args.insert(args.end(), argv + 1, argv + argc);
    args.push_back(nullptr);
    int count = static_cast<int>(args.size()) - 1;
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;

    RunCollector collector(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_ColorTabular
                                                 : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();

    const char* ratiosPath = std::getenv(kRatiosFileVariable);
    std::ofstream ratios;
    if (ratiosPath != nullptr && *ratiosPath != '\0') {
        ratios.open(ratiosPath, std::ios::app);
        if (!ratios) {
            std::cerr << "cannot append to " << ratiosPath << " (" << kRatiosFileVariable << ")\n";
            return 1;
        }
    }
    for (const BenchComparison& comparison : comparisons()) {
        const Row row = weigh(comparison, collector.times);
        std::cout << "ratio: " << row.label << ": " << row.ratio << " +/- " << row.noise << " (target "
                  << row.target << "): " << row.verdict << "\n";
        // One line per comparison, tab-separated: label, ratio, spread, target, verdict.
        if (ratios.is_open())
            ratios << row.label << '\t' << row.ratio << '\t' << row.noise << '\t' << row.target << '\t'
                   << row.verdict << '\n';
    }
    if (ratios.is_open() && !ratios.flush()) {
        std::cerr << "cannot write " << ratiosPath << "\n";
        return 1;
    }
    return 0;
}
