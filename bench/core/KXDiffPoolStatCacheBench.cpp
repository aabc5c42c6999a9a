// The local stat cache over large trees, warm cache.
// 1. The local half of a full diff of an unchanged tree of 100,000 small files in 1,000 folders
//    against a plain stat walk of the same tree (`find -printf` of size, times and inode).
//    Target: ratio at most 3.
// 2. A dirty pass over a folder of 10,000 files of which one was edited reads that one file's
//    content and no other: the bytes read through the file streams (the read call they share;
//    the journal reads through SQLite's own) are one file's size, else the benchmark fails.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/core/DiffPoolBenchEngine.h"
#include "bench/support/BenchComparison.h"
#include "bench/support/BenchProcess.h"
#include "corelib/fs/internal/RVFdIO.h"

namespace {

using brindle::bench::Engine;

constexpr int kTreeFolders = 1000;
constexpr int kFilesPerFolder = 100;  // 100,000 files in all
constexpr int kWideFiles = 10000;
constexpr size_t kWideFileSize = 16384;  // bytes
constexpr double kWalkTarget = 3.0;
constexpr int64_t kLongAgoSeconds = 3600;  // file times set back, so that no hash counts as racy

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

void setBack(const std::string& path) {
    const timespec now{time(nullptr) - kLongAgoSeconds, 0};
    const timespec times[2] = {now, now};
    if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        throw std::runtime_error("cannot set the time of " + path);
}

// Bytes read through the file streams while a CountedReads lives; nothing else reads files then.
std::atomic<uint64_t> streamBytes{0};

ssize_t countedRead(int fd, void* buffer, size_t length) {
    const ssize_t got = ::read(fd, buffer, length);
    if (got > 0)
        streamBytes += static_cast<uint64_t>(got);
    return got;
}

struct CountedReads {
    CountedReads() : saved(rv::fs::internal::systemCalls()) {
        rv::fs::internal::systemCalls().read = countedRead;
        streamBytes = 0;
    }
    ~CountedReads() { rv::fs::internal::systemCalls() = saved; }
    uint64_t bytes() const { return streamBytes; }
    rv::fs::internal::RVFdSystemCalls saved;
};

struct Tree {
    Tree() {
        for (int d = 0; d < kTreeFolders; ++d) {
            const std::string folder = engine.syncDir() + "d" + std::to_string(d) + "/";
            std::filesystem::create_directories(folder);
            for (int f = 0; f < kFilesPerFolder; ++f) {
                const std::string file = folder + "f" + std::to_string(f) + ".txt";
                writeFile(file, "file " + std::to_string(d) + "/" + std::to_string(f));
                setBack(file);
            }
        }
        engine.pool->clearStopping();
        engine.pool->refreshFilesJournal(engine.local);  // records and hashes every file once
        engine.pool->refreshFilesJournal(engine.local);  // warm
    }
    Engine engine;
};

Tree& tree() {
    static Tree shared;
    return shared;
}

void BM_FullLocalDiffOf100000Files(benchmark::State& state) {
    Tree& shared = tree();
    for (auto _ : state)
        shared.engine.pool->refreshFilesJournal(shared.engine.local);
}

void BM_FindPrintfOf100000Files(benchmark::State& state) {
    Tree& shared = tree();
    const std::vector<std::string> argv{"/usr/bin/find", shared.engine.syncDir(), "-printf", "%s %T@ %i %C@ %p\\n"};
    for (auto _ : state)
        if (!brindle::bench::runProgram(argv))
            state.SkipWithError("find failed");
}

struct WideFolder {
    WideFolder() {
        folder = engine.syncDir() + "Wide/";
        std::filesystem::create_directories(folder);
        for (int f = 0; f < kWideFiles; ++f) {
            const std::string file = folder + "f" + std::to_string(f) + ".bin";
            writeFile(file, std::string(kWideFileSize, static_cast<char>('a' + f % 26)));
            setBack(file);
        }
        engine.pool->clearStopping();
        // Only the listing counts: the changed rows' uploads would hold every later pass back.
        engine.pool->setPassStep([](kx::KXDirtyPass&) {});
        engine.context->files()->updateMemdb(rv::fs::RVPath("Wide/"), "");
        engine.pool->doDirtyDiff();
    }
    Engine engine;
    std::string folder;
    int edits = 0;
};

WideFolder& wideFolder() {
    static WideFolder shared;
    return shared;
}

void BM_OneEditInAFolderOf10000Files(benchmark::State& state) {
    WideFolder& shared = wideFolder();
    uint64_t worst = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string file = shared.folder + "f" + std::to_string(shared.edits % kWideFiles) + ".bin";
        writeFile(file, std::string(kWideFileSize, static_cast<char>('A' + shared.edits % 26)));
        setBack(file);  // so that its new hash is not racy at the next pass: one read per pass
        ++shared.edits;
        shared.engine.context->files()->updateMemdb(rv::fs::RVPath("Wide/"), "");
        std::optional<CountedReads> counted;
        counted.emplace();
        state.ResumeTiming();
        shared.engine.pool->doDirtyDiff();
        state.PauseTiming();
        worst = std::max(worst, counted->bytes());
        counted.reset();
        state.ResumeTiming();
    }
    state.counters["bytes_read"] = static_cast<double>(worst);
    if (worst != kWideFileSize)
        state.SkipWithError("the pass read more than the edited file's content");
}

BENCHMARK(BM_FullLocalDiffOf100000Files)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);
BENCHMARK(BM_FindPrintfOf100000Files)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);
BENCHMARK(BM_OneEditInAFolderOf10000Files)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);

using brindle::bench::RatioKind;
BRINDLE_BENCH_COMPARE({"local full diff of 100,000 unchanged files / find -printf, time",
                       "BM_FullLocalDiffOf100000Files", "BM_FindPrintfOf100000Files", RatioKind::Time,
                       brindle::bench::atMost(kWalkTarget)});

}  // namespace
