// A dirty pass over one folder of 64 unchanged files, 256 MiB in all, against `openssl dgst -sha256`
// of the same files (spawned here, without a shell), warm cache.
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
#include "bench/support/BenchComparison.h"

extern char** environ;

namespace {

using brindle::bench::Engine;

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

// One sync folder of 64 files, recorded by a first pass, shared by both sides.
struct HashFolder {
    HashFolder() {
        std::vector<char> block(kHashFileSize);
        for (int f = 0; f < kHashFiles; ++f) {
            for (size_t i = 0; i < block.size(); ++i)
                block[i] = static_cast<char>(i * 131 + static_cast<size_t>(f));
            files.push_back(engine.syncDir() + "file-" + std::to_string(f) + ".bin");
            std::ofstream out(files.back(), std::ios::binary);
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
            out.close();
            if (!out)
                throw std::runtime_error("cannot write a bench file");
        }
        engine.pool->clearStopping();
        engine.context->files()->updateMemdb(rv::fs::RVPath(""), "");
        engine.pool->doDirtyDiff();  // hashes and records every file once
        std::vector<kx::KXFile> rows;
        engine.context->files()->delta("", rows);
        if (rows.size() != static_cast<size_t>(kHashFiles))
            throw std::runtime_error("the first pass did not record every file");
        runOpenssl(files);  // both sides start from a warm cache
    }

    Engine engine;
    std::vector<std::string> files;
};

HashFolder& hashFolder() {
    static HashFolder shared;
    return shared;
}

void BM_DirtyPassOver256MiB(benchmark::State& state) {
    HashFolder& shared = hashFolder();
    for (auto _ : state) {
        shared.engine.context->files()->updateMemdb(rv::fs::RVPath(""), "");
        shared.engine.pool->doDirtyDiff();
    }
}

void BM_OpensslDgstOver256MiB(benchmark::State& state) {
    HashFolder& shared = hashFolder();
    for (auto _ : state)
        runOpenssl(shared.files);
}

BENCHMARK(BM_DirtyPassOver256MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);
BENCHMARK(BM_OpensslDgstOver256MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);

using brindle::bench::RatioKind;
BRINDLE_BENCH_COMPARE({"dirty pass over 64 files, 256 MiB / openssl dgst -sha256, time", "BM_DirtyPassOver256MiB",
                       "BM_OpensslDgstOver256MiB", RatioKind::Time, brindle::bench::atMost(kHashTarget)});

}  // namespace
