// How long until a watcher on a tree of about 10,000 directories reports a change in its deepest
// directory, against `inotifywait -r` on the same tree. Both are started cold and a file in the
// deepest directory is touched every millisecond until the first report arrives. Target: the
// watcher ready within 1.2 times inotifywait's time.
#include "corelib/fs/RVDirectoryWatcher.h"

#include "bench/support/BenchComparison.h"
#include "bench/support/BenchFile.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

// posix_spawnp is handed this below, so inotifywait runs with the benchmark's own environment.
extern char** environ;

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;
using brindle::bench::BenchFolder;

constexpr int kTop = 10;
constexpr int kMiddle = 10;
constexpr int kLeaves = 100;  // 10 + 100 + 10,000 directories
// Bounds the wait for one report, so a side that stays silent ends its loop instead of hanging the
// run.
constexpr auto kGiveUp = std::chrono::seconds(120);

// The tree both sides watch, built once before any timing and removed with everything in it at
// exit; each repetition starts its watcher cold on it.
class WatchTree {
public:
    WatchTree() {
        // create_directories makes the missing parents too, so naming the leaves is enough. It
        // throws on failure, so a partly built tree is never measured.
        for (int a = 0; a < kTop; ++a)
            for (int b = 0; b < kMiddle; ++b)
                for (int c = 0; c < kLeaves; ++c)
                    stdfs::create_directories(root() / std::to_string(a) / std::to_string(b) / std::to_string(c));
    }

    stdfs::path root() const { return folder.dir; }
    // Indices start at 0, so this is 9/9/99/probe under the root. The file does not exist until
    // the first touch creates it.
    stdfs::path deepestProbe() const {
        return root() / std::to_string(kTop - 1) / std::to_string(kMiddle - 1) / std::to_string(kLeaves - 1) /
               "probe";
    }

private:
    BenchFolder folder;
};

// Append mode creates the file if it is missing, and the stream's destructor flushes the byte
// before the return. The byte matters: opening an existing file for append without writing would
// raise no modify event.
void touch(const stdfs::path& file) {
    std::ofstream out(file, std::ios::app);
    out << 'x';
}

// Built by the first call, which both benchmarks make before they start their clock, and shared by
// them afterwards.
const WatchTree& watchTree() {
    static const WatchTree tree;
    return tree;
}

// Listens for creation as well as modification, because the very first touch creates the probe and
// later ones only append to it. The flag is atomic because the benchmark loop polls it while the
// reports arrive on another thread.
class ProbeListener : public rv::fs::RVDirectoryWatcherListener {
public:
    explicit ProbeListener(std::string probe) : probe(std::move(probe)) {}
    void onDirectoryWatcherError() override {}
    void onEntryCreated(const std::string& path, bool) override { check(path); }
    void onEntryDeleted(const std::string&) override {}
    void onFileModified(const std::string& path) override { check(path); }
    void onEntryRenamed(const std::string&, const std::string&, bool) override {}
    std::atomic<bool> seen{false};

private:
    // Only an exact match of the full path counts, so events for other entries cannot end the
    // measurement.
    void check(const std::string& path) {
        if (path == probe)
            seen = true;
    }
    const std::string probe;
};

void BM_RVDirectoryWatcherReady(benchmark::State& state) {
    const WatchTree& tree = watchTree();
    const stdfs::path probe = tree.deepestProbe();
    for (auto _ : state) {
        // Declared before the watcher and therefore destroyed after it. This reference also keeps
        // the flag readable once the watcher has stopped.
        rv::RVAutoPtr<ProbeListener> listener(new ProbeListener(probe.string()));
        rv::fs::RVDirectoryWatcher watcher{rv::fs::RVPath(tree.root().string() + "/")};
        watcher.setListener(rv::RVAutoPtr<rv::fs::RVDirectoryWatcherListener>(listener));
        // Construction and listener setup stay outside the measured time; start() and the wait for
        // the report are inside.
        const auto start = Clock::now();
        watcher.start();
        while (!listener->seen && Clock::now() - start < kGiveUp) {
            // A change made before the deepest directory is watched raises no event, so a single
            // touch could be lost for good. Repeating it means a report can follow about a
            // millisecond after the watch is in place.
            touch(probe);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Taken before stop(), so tearing down the watches is not counted.
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        watcher.stop(true);
        if (!listener->seen)
            state.SkipWithError("the watcher never reported the probe");
    }
}
// A repetition is one cold start, a few hundred milliseconds: many are cheap.
constexpr int kRepetitions = 30;
BENCHMARK(BM_RVDirectoryWatcherReady)->UseManualTime()->Iterations(1)->Repetitions(kRepetitions)->Unit(benchmark::kMillisecond);

void BM_InotifywaitReady(benchmark::State& state) {
    const WatchTree& tree = watchTree();
    const stdfs::path probe = tree.deepestProbe();
    const std::string root = tree.root().string();
    for (auto _ : state) {
        int out[2];
        // Close-on-exec keeps both pipe ends out of the child; the copy that dup2 makes on its
        // standard output lacks the flag and stays open.
        if (pipe2(out, O_CLOEXEC) != 0) {
            state.SkipWithError("pipe failed");
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        // -m keeps inotifywait running after its first event, and %w%f prints the watched
        // directory followed by the file name, which gives the full path the loop searches for.
        const char* argv[] = {"inotifywait", "-r", "-m", "-q", "-e", "modify", "--format", "%w%f", root.c_str(), nullptr};
        pid_t pid = 0;
        // The clock starts before the spawn, so the process's own startup is part of its time.
        const auto start = Clock::now();
        const int spawned = posix_spawnp(&pid, "inotifywait", &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (spawned != 0) {
            close(out[0]);
            state.SkipWithError("inotifywait is not installed (package inotify-tools)");
            return;
        }
        // Output is gathered across reads because one read may end in the middle of a path.
        std::string seen;
        while (seen.find(probe.string()) == std::string::npos && Clock::now() - start < kGiveUp) {
            touch(probe);
            pollfd p{out[0], POLLIN, 0};
            // The timeout of 1 ms paces the touches like the sleep in the other benchmark, but
            // output wakes the loop sooner.
            if (poll(&p, 1, 1) == 1) {
                char buffer[4096];
                const ssize_t n = read(out[0], buffer, sizeof buffer);
                if (n > 0)
                    seen.append(buffer, static_cast<size_t>(n));
            }
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        // In monitor mode the child would not exit by itself. It is reaped here so that no zombie
        // is left behind for the next repetition.
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        close(out[0]);
    }
}
BENCHMARK(BM_InotifywaitReady)->UseManualTime()->Iterations(1)->Repetitions(kRepetitions)->Unit(benchmark::kMillisecond);

// Lower is better here: if inotifywait needs 300 ms, the watcher may take up to 360 ms.
BRINDLE_BENCH_COMPARE({"watcher ready on 10,110 folders: RVDirectoryWatcher / inotifywait -r, time",
                       "BM_RVDirectoryWatcherReady", "BM_InotifywaitReady", brindle::bench::RatioKind::Time,
                       brindle::bench::atMost(1.2)});

}  // namespace
