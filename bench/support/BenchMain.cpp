// The main of every benchmark program: runs the benchmarks with their repetitions shuffled together,
// shows the aggregates, then weighs each registered comparison and figure. Each is reported with a
// 95% band drawn from the repetitions, so a verdict within the noise says so instead of guessing; a
// program that asks for more rounds (BRINDLE_BENCH_MORE_ROUNDS) first repeats the benchmarks of the
// comparisons still within noise, within the time it gives them.
#include "bench/support/BenchComparison.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace brindle::bench {

namespace {

// Enough repetitions that the band of the ratio is narrow beside the targets' margins; a benchmark
// sets its own with ->Repetitions(): more where a repetition is short, fewer where it is expensive.
constexpr const char* kDefaultRepetitions = "--benchmark_repetitions=20";
constexpr const char* kInterleave = "--benchmark_enable_random_interleaving=true";
constexpr const char* kRatiosFileVariable = "BRINDLE_BENCH_RATIOS";
// The band is a percentile bootstrap: each side's samples are drawn again with replacement, the
// median (or the ratio of the two medians) is taken of every draw, and the band runs between the
// 2.5% and 97.5% quantiles of those. It assumes nothing about the shape of the noise and needs no
// pairing of the two sides' repetitions, which the shuffled order does not pair in time anyway.
constexpr int kResamples = 4000;
constexpr double kBandLow = 0.025;
constexpr double kBandHigh = 0.975;
// Fixed, so one set of times always gives the same band.
constexpr uint64_t kResampleSeed = 0x5eed5eedu;

std::vector<BenchComparison>& comparisonRegistry() {
    static std::vector<BenchComparison> all;
    return all;
}

std::vector<BenchFigure>& figureRegistry() {
    static std::vector<BenchFigure> all;
    return all;
}

std::map<std::string, std::vector<double>>& sampleRegistry() {
    static std::map<std::string, std::vector<double>> all;
    return all;
}

struct MoreRounds {
    int rounds = 0;
    double seconds = 0;
};

MoreRounds& moreRoundsSetting() {
    static MoreRounds setting;
    return setting;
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

struct Band {
    double low = 0;
    double high = 0;
};

// The median of a draw with replacement from `values`.
double resampledMedian(const std::vector<double>& values, std::mt19937_64& random, std::vector<double>& draw) {
    std::uniform_int_distribution<size_t> pick(0, values.size() - 1);
    draw.resize(values.size());
    for (double& value : draw)
        value = values[pick(random)];
    return median(draw);
}

// The bootstrap band of statistic(median(a), median(b)); `b` may be empty for a figure of one side.
Band bootstrapBand(const std::vector<double>& a, const std::vector<double>& b,
                   const std::function<double(double, double)>& statistic) {
    std::mt19937_64 random(kResampleSeed);
    std::vector<double> draw;
    std::vector<double> statistics;
    statistics.reserve(kResamples);
    for (int i = 0; i < kResamples; ++i) {
        const double first = resampledMedian(a, random, draw);
        const double second = b.empty() ? 0 : resampledMedian(b, random, draw);
        statistics.push_back(statistic(first, second));
    }
    return {quantile(statistics, kBandLow), quantile(statistics, kBandHigh)};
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

// About three significant digits and no exponent, for figures that may be 0.004 or 12,000.
std::string formatFigure(double value) {
    const double size = std::fabs(value);
    if (size >= 100)
        return format("%.0f", value);
    if (size >= 10)
        return format("%.1f", value);
    if (size >= 1)
        return format("%.2f", value);
    return format("%.3g", value);
}

std::string targetText(const Target& target, const std::function<std::string(double)>& show) {
    switch (target.bound) {
    case Bound::AtLeast:
        return ">= " + show(target.value);
    case Bound::AtMost:
        return "<= " + show(target.value);
    case Bound::None:
        break;
    }
    return "none";
}

// "holds" and "FAILS" only when the whole band lies on one side of the target.
std::string verdict(const Target& target, const Band& band) {
    if (target.bound == Bound::None)
        return "no target";
    if (target.bound == Bound::AtLeast)
        return band.low >= target.value ? "holds" : band.high < target.value ? "FAILS" : "within noise";
    return band.high <= target.value ? "holds" : band.low > target.value ? "FAILS" : "within noise";
}

struct Row {
    std::string label, value, low, high, target, verdict, unit;
};

std::string ratioText(double value) { return format(std::fabs(value) >= 100 ? "%.0f" : "%.2f", value); }

Row weigh(const BenchComparison& comparison, const std::map<std::string, std::vector<double>>& times) {
    Row row{comparison.label, "-", "-", "-", targetText(comparison.target, ratioText), "no result", ""};
    const auto measured = times.find(comparison.measured);
    const auto reference = times.find(comparison.reference);
    if (measured == times.end() || reference == times.end())
        return row;
    const auto statistic = [&comparison](double a, double b) { return ratioOf(comparison, a, b); };
    const double ratio = statistic(median(measured->second), median(reference->second));
    const Band band = bootstrapBand(measured->second, reference->second, statistic);
    row.value = ratioText(ratio);
    row.low = ratioText(band.low);
    row.high = ratioText(band.high);
    row.verdict = verdict(comparison.target, band);
    return row;
}

Row weigh(const BenchFigure& figure, const std::map<std::string, std::vector<double>>& times) {
    Row row{figure.label, "-", "-", "-", targetText(figure.target, formatFigure), "no result", figure.unit};
    const auto measured = times.find(figure.measured);
    if (measured == times.end() || measured->second.empty())
        return row;
    const double scale = figure.perSecond;
    const Band band = bootstrapBand(measured->second, {}, [scale](double a, double) { return a * scale; });
    row.value = formatFigure(median(measured->second) * scale);
    row.low = formatFigure(band.low);
    row.high = formatFigure(band.high);
    row.verdict = verdict(figure.target, band);
    return row;
}

// The repetitions' times with the samples the benchmarks recorded themselves, by name.
std::map<std::string, std::vector<double>> samplesOf(const RunCollector& collector) {
    std::map<std::string, std::vector<double>> samples = collector.times;
    for (const auto& [name, recorded] : sampleRegistry())
        samples[name].insert(samples[name].end(), recorded.begin(), recorded.end());
    return samples;
}

// The benchmarks on either side of a comparison whose band reaches across its target.
std::vector<std::string> unsettledBenchmarks(const RunCollector& collector) {
    const std::map<std::string, std::vector<double>> samples = samplesOf(collector);
    std::vector<std::string> names;
    for (const BenchComparison& comparison : comparisonRegistry()) {
        if (weigh(comparison, samples).verdict != "within noise")
            continue;
        for (const std::string& name : {comparison.measured, comparison.reference})
            if (std::find(names.begin(), names.end(), name) == names.end())
                names.push_back(name);
    }
    return names;
}

// A filter that selects exactly the named benchmarks, whatever the library appends to their names
// ("/iterations:1/repeats:5/manual_time").
std::string filterOf(const std::vector<std::string>& names) {
    std::string filter = "^(";
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            filter += '|';
        for (const char c : names[i]) {
            if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos)
                filter += '\\';
            filter += c;
        }
    }
    return filter + ")(/|$)";
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The timed part of the first pass of the named benchmarks: for the costly ones that ask for more
// rounds (one iteration a repetition), nearly all of a round's time.
double timedFirstPass(const RunCollector& collector, const std::vector<std::string>& names) {
    double total = 0;
    for (const std::string& name : names) {
        const auto found = collector.times.find(name);
        if (found != collector.times.end())
            for (const double time : found->second)
                total += time;
    }
    return total;
}

// The program's more rounds, each over the benchmarks of the rows still within noise.
void runMoreRounds(RunCollector& collector) {
    const MoreRounds& setting = moreRoundsSetting();
    double spent = 0;
    double lastRound = -1;  // none yet
    for (int round = 1; round <= setting.rounds; ++round) {
        const std::vector<std::string> names = unsettledBenchmarks(collector);
        if (names.empty())
            return;
        const double expected = lastRound >= 0 ? lastRound : timedFirstPass(collector, names);
        if (spent + expected > setting.seconds) {
            std::cout << "== no more repetitions: a round of about " << std::lround(expected)
                      << " s would end past the " << std::lround(setting.seconds) << " s they may take\n";
            return;
        }
        std::cout << "== more repetitions (round " << round << " of at most " << setting.rounds
                  << ") for the rows within noise: " << filterOf(names) << "\n";
        const auto start = std::chrono::steady_clock::now();
        benchmark::RunSpecifiedBenchmarks(&collector, filterOf(names));
        lastRound = secondsSince(start);
        spent += lastRound;
    }
}

}  // namespace

int setMoreRounds(int rounds, double seconds) {
    moreRoundsSetting() = {rounds, seconds};
    return rounds;
}

int addComparison(BenchComparison comparison) {
    comparisonRegistry().push_back(std::move(comparison));
    return static_cast<int>(comparisonRegistry().size());
}

int addFigure(BenchFigure figure) {
    figureRegistry().push_back(std::move(figure));
    return static_cast<int>(figureRegistry().size());
}

const std::vector<BenchComparison>& comparisons() { return comparisonRegistry(); }
const std::vector<BenchFigure>& figures() { return figureRegistry(); }

void recordSample(const std::string& name, double value) { sampleRegistry()[name].push_back(value); }

const std::map<std::string, std::vector<double>>& recordedSamples() { return sampleRegistry(); }

}  // namespace brindle::bench

int main(int argc, char** argv) {
    using namespace brindle::bench;
    // The program always runs threads, and libstdc++ makes reference counts (std::shared_ptr's
    // among them) atomic only once the process has started one: without it the benchmarks would
    // time cheaper operations than the program pays for.
    std::thread([] {}).join();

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
    runMoreRounds(collector);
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
    const std::map<std::string, std::vector<double>> samples = samplesOf(collector);

    std::vector<Row> rows;
    for (const BenchComparison& comparison : comparisons())
        rows.push_back(weigh(comparison, samples));
    for (const BenchFigure& figure : figures())
        rows.push_back(weigh(figure, samples));
    for (const Row& row : rows) {
        const std::string unit = row.unit.empty() ? "" : " " + row.unit;
        std::cout << (row.unit.empty() ? "ratio: " : "figure: ") << row.label << ": " << row.value << unit
                  << " (95% band " << row.low << " to " << row.high << unit << ", target " << row.target
                  << (row.target == "none" ? "" : unit) << "): " << row.verdict << "\n";
        // One line per row, tab-separated: label, value, band low, band high, target, verdict, and
        // the unit of a figure (empty for a ratio).
        if (ratios.is_open())
            ratios << row.label << '\t' << row.value << '\t' << row.low << '\t' << row.high << '\t' << row.target
                   << '\t' << row.verdict << '\t' << row.unit << '\n';
    }
    if (ratios.is_open() && !ratios.flush()) {
        std::cerr << "cannot write " << ratiosPath << "\n";
        return 1;
    }
    return 0;
}
