// A first sync of many small files, each way, through the real runtime and both modules against the
// test server: 2,000 files of 1 to 8 KiB in 20 folders, from login until every file ended its
// transfer and both queues are empty; against a serial floor that does per file what the design
// must, over the same window: one keep-alive Python http.client connection (bench/webdav/
// small_files.py, with the account's Digest login) that logs in, lists the tree, and then per file
// downloads: one GET, the body written to a file in its folder, synced, renamed into place, the
// folder synced; uploads: one PUT and the PROPFIND that reads the file's properties back; and each
// way one row committed on its own in an SQLite journal in write-ahead-log mode at the synchronous
// level of the product's journal (taken by the build from where the journal sets it). Target: at
// most 1.5 times the floor's time, each way. Beside them, without a target: the GETs alone and the
// PUTs alone, sent after an untimed login, writing nothing. A repetition is costly and its noise on
// a busy machine wide: rows still within noise after the first pass get more rounds.
#include "bench/e2e/E2ESync.h"

#include "bench/support/BenchComparison.h"
#include "bench/support/BenchProcess.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace brindle::bench::e2e;
namespace fs = std::filesystem;

constexpr int kFolders = 20;
constexpr int kFilesPerFolder = 100;
constexpr size_t kFileCount = kFolders * kFilesPerFolder;
constexpr size_t kMinFileSize = 1024;     // bytes
constexpr size_t kFileSizeSpread = 7168;  // bytes: sizes run from 1 KiB to 8 KiB
constexpr int kRepetitions = 5;
constexpr int kMoreRounds = 2;
constexpr double kMoreRoundsSeconds = 360;
constexpr double kTargetRatio = 1.5;
constexpr const char* kPythonScript = BRINDLE_BENCH_SMALL_FILES_SCRIPT;
// Empty when the build could not read it; the floors are then skipped.
constexpr const char* kJournalSynchronous = BRINDLE_BENCH_JOURNAL_SYNCHRONOUS;

std::string numbered(char prefix, int number, int width) {
    char text[16];
    std::snprintf(text, sizeof text, "%c%0*d", prefix, width, number);
    return text;
}

struct SmallFile {
    std::string path;  // "d07/f0712.bin", below the sync folder and the account's root
    std::string text;
};

// The files, a copy of them on disk (the tree the uploads start from and the reference reads), and
// the server fixture that holds them in the account for the downloads.
struct Files {
    Files() {
        for (int f = 0; f < kFolders; ++f) {
            const std::string folder = numbered('d', f, 2);
            fs::create_directories(tree.dir + "/" + folder, error);
            for (int i = 0; i < kFilesPerFolder; ++i) {
                const int index = f * kFilesPerFolder + i;
                SmallFile file{folder + "/" + numbered('f', index, 4) + ".bin", std::string()};
                // A spread of sizes that repeats nothing in step with the folders; printable bytes,
                // so the server's fixture can carry them as text.
                const size_t size = kMinFileSize + (static_cast<size_t>(index) * 2654435761u) % (kFileSizeSpread + 1);
                file.text.resize(size);
                for (size_t b = 0; b < size; ++b)
                    file.text[b] = static_cast<char>('!' + (b * 31 + static_cast<size_t>(index)) % 90);
                std::ofstream(tree.dir + "/" + file.path, std::ios::binary) << file.text;
                files.push_back(file);
            }
        }
        fixtureWithFiles = accountsFixture();
        nlohmann::json folders = nlohmann::json::array();
        nlohmann::json listed = nlohmann::json::array();
        for (int f = 0; f < kFolders; ++f)
            folders.push_back({{"user", kUser}, {"path", numbered('d', f, 2)}});
        for (const SmallFile& file : files)
            listed.push_back({{"user", kUser}, {"path", file.path}, {"text", file.text}});
        fixtureWithFiles["folders"] = folders;
        fixtureWithFiles["files"] = listed;
        ready = !error && testServer().ready();
    }

    brindle::bench::BenchFolder tree;
    brindle::bench::BenchFolder scratch;
    std::vector<SmallFile> files;
    nlohmann::json fixtureWithFiles;
    std::error_code error;
    bool ready = false;
    int clients = 0;
};

Files& files() {
    static Files instance;
    return instance;
}

bool usable(benchmark::State& state) {
    if (files().ready)
        return true;
    state.SkipWithError(("the test server is not usable: " + testServer().readyLine()).c_str());
    return false;
}

// A fresh client folder for one repetition; `withFiles` copies the tree into its sync folder.
std::string newClientFolder(bool withFiles) {
    const std::string root = files().scratch.dir + "/client" + std::to_string(++files().clients);
    std::error_code error;
    fs::create_directories(root, error);
    if (withFiles)
        fs::copy(files().tree.dir, root + "/sync", fs::copy_options::recursive, error);
    return error ? std::string() : root;
}

void removeClientFolder(const std::string& root) {
    std::error_code ignored;  // a leftover scratch folder only takes room until the program's goes
    fs::remove_all(root, ignored);
}

// Every file on the server with its size, read from one PROPFIND-free source: the test server's own
// record of each node.
bool allOnServer() {
    for (const SmallFile& file : files().files) {
        const nlohmann::json node = serverNode(file.path);
        if (!node.is_object() || !node.value("exists", false) ||
            node.value("size", int64_t{-1}) != static_cast<int64_t>(file.text.size()))
            return false;
    }
    return true;
}

bool allOnDisk(const std::string& syncDir) {
    for (const SmallFile& file : files().files) {
        std::ifstream in(syncDir + file.path, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (text != file.text)
            return false;
    }
    return true;
}

// One first sync, timed from login until converged; `upload`: the files start on disk, else on the
// server.
void firstSync(benchmark::State& state, bool upload) {
    if (!usable(state))
        return;
    for (auto _ : state) {
        if (!resetServer(upload ? accountsFixture() : files().fixtureWithFiles)) {
            state.SkipWithError("cannot reset the test server");
            break;
        }
        const std::string root = newClientFolder(upload);
        if (root.empty()) {
            state.SkipWithError("cannot make the client's folders");
            break;
        }
        bool converged = false;
        std::string why;
        {
            E2EClient client(root);
            const auto start = std::chrono::steady_clock::now();
            why = client.start();
            converged = why.empty() && client.waitForTransfers(kFileCount);
            state.SetIterationTime(secondsSince(start));
            if (!noFailure(state, client))
                break;
            if (converged)
                converged = upload ? allOnServer() : allOnDisk(client.syncDir);
            client.close();
        }
        removeClientFolder(root);
        if (!why.empty()) {
            state.SkipWithError(why.c_str());
            break;
        }
        if (!converged) {
            state.SkipWithError("the sync did not converge: files missing or different on the other side");
            break;
        }
    }
}

void BM_SyncFirstUpload(benchmark::State& state) { firstSync(state, true); }
BENCHMARK(BM_SyncFirstUpload)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(kRepetitions);

void BM_SyncFirstDownload(benchmark::State& state) { firstSync(state, false); }
BENCHMARK(BM_SyncFirstDownload)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(kRepetitions);

enum class Floor { Download, GetsOnly, Upload, PutsOnly };

// The Python side's own measure of its requests, so its interpreter's start is not counted.
void reference(benchmark::State& state, Floor floor) {
    const bool upload = floor == Floor::Upload || floor == Floor::PutsOnly;
    // The floor of the whole window, not the requests alone.
    const bool wholeFloor = floor == Floor::Download || floor == Floor::Upload;
    if (!usable(state))
        return;
    if (wholeFloor && *kJournalSynchronous == '\0') {
        state.SkipWithError("the build found no synchronous level of the product's journal");
        return;
    }
    const std::string port = std::to_string(testServer().httpPort());
    for (auto _ : state) {
        if (!resetServer(upload ? accountsFixture() : files().fixtureWithFiles)) {
            state.SkipWithError("cannot reset the test server");
            break;
        }
        // The floor's own sync folder and journal, new for each repetition.
        const std::string root = newClientFolder(false);
        std::error_code error;
        if (root.empty() || !fs::create_directory(root + "/sync", error)) {
            state.SkipWithError("cannot make the floor's folders");
            break;
        }
        std::vector<std::string> command{kPython, kPythonScript, "--user", kUser, "--password", kPassword,
                                         "--parent-only"};
        if (wholeFloor)
            command.insert(command.end(), {"--login", "--journal", root + "/journal.db", "--synchronous",
                                           kJournalSynchronous});
        if (floor == Floor::Download)
            command.insert(command.end(), {"--into", root + "/sync"});
        if (floor == Floor::Upload)
            command.push_back("--metadata");
        for (const std::string& argument : {std::string(upload ? "up" : "down"), port, files().tree.dir,
                                            std::string(kAccountRoot)})
            command.push_back(argument);
        const bool timed = brindle::bench::runTimedReference(state, command);
        if (timed && floor == Floor::Download && !allOnDisk(root + "/sync/")) {
            state.SkipWithError("the floor did not place every file whole");
            break;
        }
        removeClientFolder(root);
        if (!timed)
            break;
    }
}

void BM_PythonUpload(benchmark::State& state) { reference(state, Floor::Upload); }
BENCHMARK(BM_PythonUpload)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(kRepetitions);

void BM_PythonUploadPutsOnly(benchmark::State& state) { reference(state, Floor::PutsOnly); }
BENCHMARK(BM_PythonUploadPutsOnly)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(kRepetitions);

void BM_PythonDownload(benchmark::State& state) { reference(state, Floor::Download); }
BENCHMARK(BM_PythonDownload)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(kRepetitions);

void BM_PythonDownloadGetsOnly(benchmark::State& state) { reference(state, Floor::GetsOnly); }
BENCHMARK(BM_PythonDownloadGetsOnly)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(kRepetitions);

const std::string kFloorLevel = std::string(" (journal synchronous ") + kJournalSynchronous + ")";

BRINDLE_BENCH_COMPARE({"sync: 2,000 small files, first upload / serial floor" + kFloorLevel + ", time",
                       "BM_SyncFirstUpload", "BM_PythonUpload", brindle::bench::RatioKind::Time,
                       brindle::bench::atMost(kTargetRatio)});
BRINDLE_BENCH_COMPARE({"sync: 2,000 small files, first upload / http.client PUTs alone, time", "BM_SyncFirstUpload",
                       "BM_PythonUploadPutsOnly", brindle::bench::RatioKind::Time, brindle::bench::noTarget()});
BRINDLE_BENCH_COMPARE({"sync: 2,000 small files, first download / durable serial floor" + kFloorLevel + ", time",
                       "BM_SyncFirstDownload", "BM_PythonDownload", brindle::bench::RatioKind::Time,
                       brindle::bench::atMost(kTargetRatio)});
BRINDLE_BENCH_COMPARE({"sync: 2,000 small files, first download / http.client GETs alone, time",
                       "BM_SyncFirstDownload", "BM_PythonDownloadGetsOnly", brindle::bench::RatioKind::Time,
                       brindle::bench::noTarget()});
BRINDLE_BENCH_MORE_ROUNDS(kMoreRounds, kMoreRoundsSeconds);

}  // namespace
