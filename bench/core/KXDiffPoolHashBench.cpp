// A dirty pass over one folder of 64 unchanged, synced files, 256 MiB in all, against
// `openssl dgst -sha256` of the same files (spawned here, without a shell), warm cache.
// Target: ratio at most 1.3 (each file read once per pass).
//
// A pass does nothing while commands wait in the queues, so the set-up runs the uploads of the
// first pass to their end, and every timed pass is checked to start with both queues empty and to
// leave them so. The in-memory server copies (and hashes) every file's content into each listing,
// work a real server's answer does not cost the client: the folder's listing is taken once after
// the set-up and given again to every pass, as an unchanged server would answer. Before each pass
// the files get their own times set again, as a backup tool or a chmod would: their change time
// moves, so the local stat cache cannot vouch for them and the pass must read every file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdint>
#include <ctime>
#include <fstream>
#include <map>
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
constexpr char kFolder[] = "Docs/";
// Passes and queue runs the set-up may take until every file is synced.
constexpr int kSettlingRounds = 5;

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

// One listing of a folder, copied from another.
class KeptListing : public kx::KXIDirectoryList {
public:
    explicit KeptListing(const kx::KXIDirectoryList& source)
        : directory(source.getDirectory()), root(source.getRoot()) {
        setPathStyle(source.getPathStyle());
        dirs = source.dirs;
        files = source.files;
    }
    rv::fs::RVPath getDirectory() const override { return directory; }
    rv::fs::RVPath getRoot() const override { return root; }

private:
    rv::fs::RVPath directory;
    rv::fs::RVPath root;
};

// The in-memory server, answering the listing of a kept folder with the answer it gave when kept.
class KeptListingServerModule : public brindle::test::MemoryServerModule {
public:
    void keepListing(const std::string& folder) {
        kept[folder] = MemoryServerModule::getDirectoryList(rv::fs::RVPath(folder), false, true,
                                                            kx::KXIDirectoryList::LIST_ALL);
    }
    rv::RVAutoPtr<kx::KXIDirectoryList> getDirectoryList(const rv::fs::RVPath& path, bool recursive, bool filtered,
                                                         kx::KXIDirectoryList::ListFilter filter) override {
        const auto found = kept.find(path.toString());
        if (found == kept.end() || recursive || !filtered || filter != kx::KXIDirectoryList::LIST_ALL)
            return MemoryServerModule::getDirectoryList(path, recursive, filtered, filter);
        return new KeptListing(*found->second);
    }

private:
    std::map<std::string, rv::RVAutoPtr<kx::KXIDirectoryList>> kept;
};

// The bytes this process has read through read(2) and its kind so far (page-cache hits included).
uint64_t bytesReadSoFar() {
    std::ifstream io("/proc/self/io");
    std::string name;
    uint64_t value = 0;
    while (io >> name >> value)
        if (name == "rchar:")
            return value;
    throw std::runtime_error("cannot read /proc/self/io");
}

// Sets each file's times to what they are: only its change time moves.
void touchChangeTimes(const std::vector<std::string>& files) {
    for (const std::string& file : files) {
        struct stat info {};
        if (::lstat(file.c_str(), &info) != 0)
            throw std::runtime_error("cannot lstat " + file);
        const timespec times[2] = {info.st_atim, info.st_mtim};
        if (::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
            throw std::runtime_error("cannot set the times of " + file);
    }
}

bool queuesEmpty(Engine& engine) {
    return engine.context->inputQueue().size() == 0 && engine.context->outputQueue().size() == 0;
}

// One folder of 64 files, recorded by a first pass and uploaded, shared by both sides.
struct HashFolder {
    HashFolder() {
        std::filesystem::create_directories(engine.syncDir() + kFolder);
        std::vector<char> block(kHashFileSize);
        for (int f = 0; f < kHashFiles; ++f) {
            for (size_t i = 0; i < block.size(); ++i)
                block[i] = static_cast<char>(i * 131 + static_cast<size_t>(f));
            const std::string name = std::string(kFolder) + "file-" + std::to_string(f) + ".bin";
            names.push_back(name);
            files.push_back(engine.syncDir() + name);
            std::ofstream out(files.back(), std::ios::binary);
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
            out.close();
            if (!out)
                throw std::runtime_error("cannot write a bench file");
        }
        engine.pool->clearStopping();
        engine.pool->doFullDiff();
        // Each round decides what the last one left and runs it to its end.
        for (int round = 0; round < kSettlingRounds && !allSynced(); ++round) {
            engine.context->start();
            engine.pool->doDirtyDiff();
            engine.context->wait();
        }
        if (!allSynced())
            throw std::runtime_error("the set-up did not sync every file");
        serverModule->keepListing(kFolder);
        // Open but paused: a command a timed pass queued would stay in sight instead of running.
        engine.context->start();
        engine.context->pauseQueueProcessing();
        runOpenssl(files);  // both sides start from a warm cache
    }

    bool allSynced() {
        for (const std::string& name : names) {
            kx::KXFile row;
            if (!engine.context->files()->tryGetRecord(kx::KXFile{rv::fs::RVPath(name)}, row) ||
                row.localState != kx::KXFile::ON_LOCAL || row.remoteState != kx::KXFile::ON_REMOTE ||
                !engine.server->server().exists(name))
                return false;
        }
        return queuesEmpty(engine);
    }

    KeptListingServerModule* serverModule = new KeptListingServerModule;  // counted by the engine
    Engine engine{serverModule};
    std::vector<std::string> names;
    std::vector<std::string> files;
};

HashFolder& hashFolder() {
    static HashFolder shared;
    return shared;
}

void BM_DirtyPassOver256MiB(benchmark::State& state) {
    HashFolder& shared = hashFolder();
    for (auto _ : state) {
        if (!queuesEmpty(shared.engine)) {
            state.SkipWithError("commands queued before the pass: it would return at once");
            break;
        }
        state.PauseTiming();
        touchChangeTimes(shared.files);
        state.ResumeTiming();
        const uint64_t readBefore = bytesReadSoFar();
        shared.engine.context->files()->updateMemdb(rv::fs::RVPath(kFolder), "");
        shared.engine.pool->doDirtyDiff();
        const uint64_t read = bytesReadSoFar() - readBefore;
        if (!queuesEmpty(shared.engine)) {
            state.SkipWithError("the pass queued commands for unchanged files");
            break;
        }
        if (read < kHashFiles * kHashFileSize) {
            state.SkipWithError(("the pass read " + std::to_string(read) + " bytes, not every file").c_str());
            break;
        }
    }
}

void BM_OpensslDgstOver256MiB(benchmark::State& state) {
    HashFolder& shared = hashFolder();
    for (auto _ : state)
        runOpenssl(shared.files);
}

// A repetition is one pass or one openssl run, about a third of a second each: many are cheap.
constexpr int kRepetitions = 30;
BENCHMARK(BM_DirtyPassOver256MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(kRepetitions);
BENCHMARK(BM_OpensslDgstOver256MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(kRepetitions);

using brindle::bench::RatioKind;
BRINDLE_BENCH_COMPARE({"dirty pass over 64 synced files, 256 MiB / openssl dgst -sha256, time",
                       "BM_DirtyPassOver256MiB", "BM_OpensslDgstOver256MiB", RatioKind::Time,
                       brindle::bench::atMost(kHashTarget)});

}  // namespace
