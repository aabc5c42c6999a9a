// One large file each way through the running runtime with both modules against the test server:
// 256 MiB, hashed on its way as the sync does (the listing's SHA-256 and the transfer's), from the
// moment the change is seen until the file is on the other side with its row written and both
// queues are empty. Each side stands against a sequential floor of the same file to and from the
// same server (another account, so the floors' files never reach the runtime) that does the work
// the design must: `sha256sum` then `curl -T` for the upload (the design hashes a new file before it
// sends it); `curl -o` then `sync` of the file for the download (a placed file is on disk before its
// row says so). curl alone is shown beside each, without a target. An upload starts with the file
// renamed into the sync folder; a download with its folder marked dirty as a change notification
// marks it, once the file is on the server. Targets: at least 0.85 of the floor's rate each way;
// the process's peak memory (VmHWM) at most 16 MiB above what the idle runtime used just before.
// A repetition is costly and its noise on a busy machine wide: rows still within noise after the
// first pass get more rounds.
#include "bench/e2e/E2ESync.h"

#include "bench/support/BenchComparison.h"
#include "bench/support/BenchFile.h"
#include "bench/support/BenchMemory.h"
#include "bench/support/BenchProcess.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace {

using namespace brindle::bench::e2e;
using brindle::bench::resetPeak;
using brindle::bench::statusKiB;
namespace fs = std::filesystem;

constexpr size_t kFileSize = brindle::bench::kBenchFileSize;
constexpr int kRepetitions = 5;
constexpr double kTargetSpeedRatio = 0.85;
constexpr int kMoreRounds = 4;
constexpr double kMoreRoundsSeconds = 180;
constexpr const char* kSha256sum = "/usr/bin/sha256sum";
constexpr const char* kSync = "/usr/bin/sync";
constexpr double kPeakAboveIdleLimitMiB = 16;
constexpr double kKiBPerMiB = 1024;
// The files travel in a folder of their own: a file directly in the sync folder goes to the
// account's default folder.
constexpr const char* kFolder = "big";
constexpr const char* kUploadPeak = "sync upload: peak memory above idle";
constexpr const char* kDownloadPeak = "sync download: peak memory above idle";
constexpr std::chrono::seconds kStall{120};

std::string fileUrl(const std::string& root, const std::string& name) {
    return serverUrl() + root + kFolder + "/" + name;
}

// curl with the account's Digest login; standard output discarded.
bool curl(const std::string& user, const std::string& password, std::vector<std::string> arguments) {
    std::vector<std::string> argv = {kCurl, "-sS", "--fail", "--digest", "-u", user + ":" + password};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return brindle::bench::runProgram(argv);
}

// The running client, idle over an account holding only the folder of the big files, and curl's
// copy of the file in the other account.
struct Sync {
    Sync() {
        const std::string& source = brindle::bench::benchFile().path;
        hash = fileSha256(source);
        client = std::make_unique<E2EClient>(scratch.dir + "/client");
        why = startOverFolder(*client, kFolder, kStall);
        if (!why.empty())
            return;
        if (!curl(kOtherUser, kOtherPassword, {"-X", "MKCOL", serverUrl() + kOtherRoot + kFolder + "/"}) ||
            !curl(kOtherUser, kOtherPassword, {"-T", source, fileUrl(kOtherRoot, "big.bin")})) {
            why = "curl cannot place the reference file";
            return;
        }
        ready = true;
    }

    // Deletes the file locally and waits until the runtime deleted it on the server.
    bool removeSynced(const std::string& name) {
        std::error_code error;
        fs::remove(client->syncDir + kFolder + "/" + name, error);
        return !error && brindle::test::waitFor(
                             [&] {
                                 const nlohmann::json node = serverNode(std::string(kFolder) + "/" + name);
                                 return node.is_object() && !node.value("exists", true) && client->queuesEmpty();
                             },
                             kStall);
    }

    brindle::bench::BenchFolder scratch;
    std::unique_ptr<E2EClient> client;
    std::string hash;
    std::string why;
    bool ready = false;
    int transfers = 0;
};

Sync& sync() {
    static Sync instance;
    return instance;
}

bool usable(benchmark::State& state) {
    if (sync().ready && noFailure(state, *sync().client))
        return true;
    if (!sync().ready)
        state.SkipWithError(sync().why.c_str());
    return false;
}

// Times one transfer: `begin` makes the change, then the wait for its end; records the peak memory
// above the idle resident size under `peakName` in MiB.
template <class Begin>
bool timedTransfer(benchmark::State& state, const char* peakName, Begin begin) {
    E2EClient& client = *sync().client;
    const size_t ended = client.events->count("endItemChanged");
    const int64_t idle = statusKiB("VmRSS");
    if (!resetPeak() || idle < 0) {
        state.SkipWithError("cannot read the memory figures");
        return false;
    }
    const auto start = std::chrono::steady_clock::now();
    if (!begin())
        return false;
    const bool done = client.waitForTransfers(ended + 1, kStall);
    state.SetIterationTime(secondsSince(start));
    const int64_t peak = statusKiB("VmHWM");
    if (!done) {
        state.SkipWithError("the transfer did not end");
        return false;
    }
    if (peak < 0) {
        state.SkipWithError("cannot read the memory figures");
        return false;
    }
    brindle::bench::recordSample(peakName, static_cast<double>(peak - idle) / kKiBPerMiB);
    return noFailure(state, client);
}

void BM_SyncUpload256MiB(benchmark::State& state) {
    if (!usable(state))
        return;
    for (auto _ : state) {
        const std::string name = "up-" + std::to_string(++sync().transfers) + ".bin";
        // Copied beside the sync folder on its file system, so that the rename below is the change.
        const std::string outside = sync().scratch.dir + "/" + name;
        std::error_code error;
        fs::copy_file(brindle::bench::benchFile().path, outside, error);
        if (error) {
            state.SkipWithError("cannot copy the big file");
            break;
        }
        const std::string inside = sync().client->syncDir + kFolder + "/" + name;
        if (!timedTransfer(state, kUploadPeak, [&] {
                fs::rename(outside, inside, error);
                if (error)
                    state.SkipWithError("cannot move the big file into the sync folder");
                return !error;
            }))
            break;
        const nlohmann::json node = serverNode(std::string(kFolder) + "/" + name);
        if (node.value("sha256", std::string()) != sync().hash) {
            state.SkipWithError("the server does not hold the file's content");
            break;
        }
        if (!sync().removeSynced(name)) {
            state.SkipWithError("the upload was not deleted from the server again");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_SyncUpload256MiB)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(kRepetitions);

void BM_SyncDownload256MiB(benchmark::State& state) {
    if (!usable(state))
        return;
    for (auto _ : state) {
        const std::string name = "down-" + std::to_string(++sync().transfers) + ".bin";
        // The account's own upload, which sends it no notification: the mark below stands for one.
        if (!curl(kUser, kPassword, {"-T", brindle::bench::benchFile().path, fileUrl(kAccountRoot, name)})) {
            state.SkipWithError("curl cannot place the file on the server");
            break;
        }
        rv::fs::RVPath folder(kFolder);
        folder.makeDirectory();
        if (!timedTransfer(state, kDownloadPeak, [&] {
                sync().client->runtime->context()->files()->updateMemdb(folder, std::string());
                return true;
            }))
            break;
        const std::string placed = sync().client->syncDir + kFolder + "/" + name;
        if (fileSha256(placed) != sync().hash) {
            state.SkipWithError("the download was not placed whole");
            break;
        }
        if (!sync().removeSynced(name)) {
            state.SkipWithError("the download was not deleted from the server again");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_SyncDownload256MiB)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(kRepetitions);

// The upload's floor with `hashed`, else curl's upload alone.
void curlUploads(benchmark::State& state, bool hashed) {
    if (!usable(state))
        return;
    const std::string& source = brindle::bench::benchFile().path;
    for (auto _ : state) {
        const std::string url = fileUrl(kOtherRoot, "up.bin");
        const auto start = std::chrono::steady_clock::now();
        const bool sent = (!hashed || brindle::bench::runProgram({kSha256sum, source})) &&
                          curl(kOtherUser, kOtherPassword, {"-T", source, url});
        state.SetIterationTime(secondsSince(start));
        if (!sent || !curl(kOtherUser, kOtherPassword, {"-X", "DELETE", url})) {
            state.SkipWithError(hashed ? "sha256sum or curl failed" : "curl failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

// The download's floor with `synced`, else curl's download alone.
void curlDownloads(benchmark::State& state, bool synced) {
    if (!usable(state))
        return;
    const std::string target = sync().scratch.dir + "/curl-download.bin";
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const bool got = curl(kOtherUser, kOtherPassword, {"-o", target, fileUrl(kOtherRoot, "big.bin")}) &&
                         (!synced || brindle::bench::runProgram({kSync, target}));
        state.SetIterationTime(secondsSince(start));
        std::error_code error;
        if (!got || fs::file_size(target, error) != kFileSize) {
            state.SkipWithError(synced ? "curl or sync failed" : "curl failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

void BM_HashThenCurlUpload256MiB(benchmark::State& state) { curlUploads(state, true); }
BENCHMARK(BM_HashThenCurlUpload256MiB)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(kRepetitions);

void BM_CurlUpload256MiB(benchmark::State& state) { curlUploads(state, false); }
BENCHMARK(BM_CurlUpload256MiB)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(kRepetitions);

void BM_CurlDownloadThenSync256MiB(benchmark::State& state) { curlDownloads(state, true); }
BENCHMARK(BM_CurlDownloadThenSync256MiB)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(kRepetitions);

void BM_CurlDownload256MiB(benchmark::State& state) { curlDownloads(state, false); }
BENCHMARK(BM_CurlDownload256MiB)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(kRepetitions);

BRINDLE_BENCH_COMPARE({"sync: 256 MiB upload / sha256sum then curl -T, speed", "BM_SyncUpload256MiB",
                       "BM_HashThenCurlUpload256MiB", brindle::bench::RatioKind::Speed,
                       brindle::bench::atLeast(kTargetSpeedRatio)});
BRINDLE_BENCH_COMPARE({"sync: 256 MiB upload / curl -T alone, speed", "BM_SyncUpload256MiB", "BM_CurlUpload256MiB",
                       brindle::bench::RatioKind::Speed, brindle::bench::noTarget()});
BRINDLE_BENCH_COMPARE({"sync: 256 MiB download / curl -o then sync, speed", "BM_SyncDownload256MiB",
                       "BM_CurlDownloadThenSync256MiB", brindle::bench::RatioKind::Speed,
                       brindle::bench::atLeast(kTargetSpeedRatio)});
BRINDLE_BENCH_COMPARE({"sync: 256 MiB download / curl -o alone, speed", "BM_SyncDownload256MiB",
                       "BM_CurlDownload256MiB", brindle::bench::RatioKind::Speed, brindle::bench::noTarget()});
BRINDLE_BENCH_MORE_ROUNDS(kMoreRounds, kMoreRoundsSeconds);
BRINDLE_BENCH_FIGURE({"sync: 256 MiB upload, peak memory above idle (VmHWM)", kUploadPeak, "MiB", 1,
                      brindle::bench::atMost(kPeakAboveIdleLimitMiB)});
BRINDLE_BENCH_FIGURE({"sync: 256 MiB download, peak memory above idle (VmHWM)", kDownloadPeak, "MiB", 1,
                      brindle::bench::atMost(kPeakAboveIdleLimitMiB)});

}  // namespace
