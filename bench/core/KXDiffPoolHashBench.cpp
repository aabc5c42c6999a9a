// A dirty pass over one folder of 64 unchanged files, 256 MiB in all, against `openssl dgst -sha256`
// of the same files (spawned here, without a shell), warm cache, side by side in each iteration.
// Target: ratio at most 1.3 (each file read once per pass).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/core/DiffPoolBenchEngine.h"

extern char** environ;

namespace {

using brindle::bench::Clock;
using brindle::bench::Engine;
using brindle::bench::millisecondsSince;

constexpr int kHashFiles = 64;
constexpr size_t kHashFileSize = 4u * 1024 * 1024;  // bytes; 64 of them make 256 MiB
constexpr double kHashTarget = 1.3;

void runOpenssl(const std::vector<std::string>& files) {
    std::vector<std::string> args{"openssl", "dgst", "-sha256"};
    args.insert(args.end(), files.begin(), files.end());
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int failed = posix_spawnp(&child, "openssl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0)
        throw std::runtime_error("cannot start openssl");
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("openssl failed");
}

void BM_DirtyPassOver256MiBAgainstOpenssl(benchmark::State& state) {
    Engine engine;
    std::vector<std::string> files;
    std::vector<char> block(kHashFileSize);
    for (int f = 0; f < kHashFiles; ++f) {
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>(i * 131 + static_cast<size_t>(f));
        files.push_back(engine.syncDir() + "file-" + std::to_string(f) + ".bin");
        std::ofstream out(files.back(), std::ios::binary);
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
        if (!out)
            throw std::runtime_error("cannot write a bench file");
    }
    kx::KXFileStorage& journal = *engine.context->files();
    engine.pool->clearStopping();
    journal.updateMemdb(rv::fs::RVPath(""), "");
    engine.pool->doDirtyDiff();  // hashes and records every file once
    runOpenssl(files);           // both sides start from a warm cache
    double passMs = 0;
    double opensslMs = 0;
    for (auto _ : state) {
        journal.updateMemdb(rv::fs::RVPath(""), "");
        const Clock::time_point t0 = Clock::now();
        engine.pool->doDirtyDiff();
        passMs += millisecondsSince(t0);
        const Clock::time_point t1 = Clock::now();
        runOpenssl(files);
        opensslMs += millisecondsSince(t1);
        state.SetIterationTime(millisecondsSince(t0) / 1000.0);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["pass_ms"] = passMs / n;
    state.counters["openssl_ms"] = opensslMs / n;
    state.counters["ratio"] = passMs / opensslMs;
    state.counters["target_max"] = kHashTarget;
}

BENCHMARK(BM_DirtyPassOver256MiBAgainstOpenssl)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace
