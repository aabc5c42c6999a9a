// A full diff of an unchanged tree of 100,000 files (100 folders of 1,000) through the runtime's own
// diff pool, local module and server module against the test server, once the first sync paired
// every file: the walk of the sync folder against the journal, then the walk of the server's
// listings against it, on this thread while the pool's own thread is stopped. It stands against the
// floor of what the two walks must read, taken side by side: `find -printf` of each entry's type,
// size, times and inode over the same tree, plus the test server's own time for the same PROPFINDs
// sent by one Python http.client connection (bench/webdav/small_files.py). Targets: at most 1.3
// times that floor; no request but one PROPFIND per folder (no GET, HEAD or PUT for an unchanged
// file). Shown apart: the diff thread's processor time per unchanged file, each walk's time, the
// floor's two parts, and the share table's own listings, a few a pass whatever the tree holds.
#include "bench/e2e/E2ESync.h"

#include "bench/support/BenchComparison.h"
#include "bench/support/BenchProcess.h"

#include <time.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

using namespace brindle::bench::e2e;
namespace fs = std::filesystem;

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 1000;
constexpr double kFileCount = kFolders * kFilesPerFolder;
constexpr const char* kTop = "tree";
constexpr int kRepetitions = 5;
constexpr int kMoreRounds = 3;
constexpr double kMoreRoundsSeconds = 180;
constexpr double kTargetRatio = 1.3;
constexpr const char* kFind = "/usr/bin/find";
// What the local walk reads of each entry: type, size, modification and change times, inode.
constexpr const char* kFindFormat = "%y %s %T@ %C@ %i %p\n";
constexpr const char* kLocalWalk = "full diff: local walk";
constexpr const char* kServerWalk = "full diff: server walk";
constexpr const char* kProcessorTime = "full diff: diff thread's processor time per unchanged file";
constexpr const char* kFindTime = "full diff: find -printf";
constexpr const char* kListingTime = "full diff: test server's listings";
constexpr const char* kOtherRequests = "full diff: requests other than PROPFIND per unchanged file";
constexpr const char* kListingsPerFolder = "full diff: PROPFIND requests per folder";
constexpr const char* kShareTableListings = "full diff: PROPFIND requests of the share table";
constexpr const char* kPythonScript = BRINDLE_BENCH_SMALL_FILES_SCRIPT;
// The first sync hashes every file on both sides and writes a row for each.
constexpr std::chrono::minutes kFirstSyncStall{5};

std::string numbered(const char* pattern, int number) {
    char text[32];
    std::snprintf(text, sizeof text, pattern, number);
    return text;
}

// A request on the account's storage; the log also holds the WebSocket's messages and upgrade and
// the reachability probe's requests, which come whatever the tree holds.
bool isWebdavRequest(const LoggedRequest& request) { return request.path.rfind("/webdav/", 0) == 0; }

// Below the account's own root, as the client spells it in a request or as typed.
bool isAccountRequest(const LoggedRequest& request) {
    static const std::string escaped = [] {
        std::string root = kAccountRoot;
        root.replace(root.find('@'), 1, "%40");
        return root;
    }();
    return request.path.rfind(kAccountRoot, 0) == 0 || request.path.rfind(escaped, 0) == 0;
}

bool isFileRequest(const LoggedRequest& request) {
    return isWebdavRequest(request) && !request.path.empty() && request.path.back() != '/';
}

struct Tree {
    Tree() {
        if (!testServer().ready()) {
            why = "the test server is not usable: " + testServer().readyLine();
            return;
        }
        // The same tree on disk and in the server's fixture, so that the first sync pairs them.
        nlohmann::json fixture = accountsFixture();
        nlohmann::json folders = nlohmann::json::array();
        nlohmann::json files = nlohmann::json::array();
        const std::string sync = scratch.dir + "/client/sync/";
        std::error_code error;
        folders.push_back({{"user", kUser}, {"path", kTop}});
        for (int f = 0; f < kFolders && !error; ++f) {
            const std::string folder = std::string(kTop) + "/" + numbered("f%03d", f);
            folders.push_back({{"user", kUser}, {"path", folder}});
            fs::create_directories(sync + folder, error);
            for (int i = 0; i < kFilesPerFolder && !error; ++i) {
                const std::string path = folder + "/" + numbered("g%06d.txt", f * kFilesPerFolder + i);
                const std::string text = "unchanged " + path + "\n";
                std::ofstream(sync + path, std::ios::binary) << text;
                files.push_back({{"user", kUser}, {"path", path}, {"text", text}});
            }
        }
        fixture["folders"] = folders;
        fixture["files"] = files;
        if (error || !resetServer(fixture)) {
            why = "cannot lay out the tree";
            return;
        }
        client = std::make_unique<E2EClient>(scratch.dir + "/client");
        if (!clearRequestLog()) {
            why = "cannot clear the request log";
            return;
        }
        why = client->start();
        if (!why.empty())
            return;
        // The first pass ends its syncing phase once both queues stay empty after it.
        if (!client->events->waitForCountWhileBusy("progressEnd", 1, kFirstSyncStall) || !client->queuesEmpty()) {
            why = "the first sync did not end";
            return;
        }
        for (const LoggedRequest& request : requestLog())
            if (isFileRequest(request) && (request.method == "GET" || request.method == "PUT")) {
                why = "the first sync transferred " + request.path + ": the trees did not pair";
                return;
            }
        why = client->failure();
        if (!why.empty())
            return;
        // From here on this thread runs the walks; the watcher and the notifications may still mark
        // folders, which nothing reads.
        client->pool->stop(true);
        client->pool->clearStopping();
        for (auto it = fs::recursive_directory_iterator(client->syncDir, error);
             !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            if (it->path().filename().string().rfind(".kestrix", 0) == 0) {
                it.disable_recursion_pending();
                continue;
            }
            if (it->is_directory(error))
                ++folderCount;
        }
        ++folderCount;  // the sync folder itself
        ready = !error;
        if (!ready)
            why = "cannot count the folders";
    }

    brindle::bench::BenchFolder scratch;
    std::unique_ptr<E2EClient> client;
    std::string why;
    bool ready = false;
    double folderCount = 0;
};

Tree& tree() {
    static Tree instance;
    return instance;
}

bool usable(benchmark::State& state) {
    if (tree().ready)
        return true;
    state.SkipWithError(tree().why.c_str());
    return false;
}

// The calling thread's processor time in seconds; -1 when the clock cannot be read.
double threadProcessorSeconds() {
    timespec now{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0)
        return -1;
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void BM_FullDiffUnchanged(benchmark::State& state) {
    if (!usable(state))
        return;
    E2EClient& client = *tree().client;
    kx::KXDiffPool& pool = *client.pool;
    const rv::RVAutoPtr<kx::KXISyncModule> server = client.runtime->modules().front();
    for (auto _ : state) {
        if (!clearRequestLog()) {
            state.SkipWithError("cannot clear the request log");
            break;
        }
        const size_t changed = client.events->count("endItemChanged");
        try {
            const double processorStart = threadProcessorSeconds();
            const auto start = std::chrono::steady_clock::now();
            pool.refreshFilesJournal(client.runtime->localModule());
            const double local = secondsSince(start);
            const auto serverStart = std::chrono::steady_clock::now();
            pool.refreshModuleFilesJournal(server);
            const double remote = secondsSince(serverStart);
            client.runtime->context()->files()->cleanup();
            state.SetIterationTime(secondsSince(start));
            const double processor = threadProcessorSeconds() - processorStart;
            brindle::bench::recordSample(kLocalWalk, local);
            brindle::bench::recordSample(kServerWalk, remote);
            if (processorStart >= 0 && processor >= 0)
                brindle::bench::recordSample(kProcessorTime, processor / kFileCount);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            break;
        }
        // The table of folders other users share is read once a pass, whatever the tree holds (the
        // collections under "/webdav/" outside the account): it is counted apart from the listings
        // of the account's folders.
        double listings = 0;
        double shareTable = 0;
        double others = 0;
        for (const LoggedRequest& request : requestLog()) {
            if (!isWebdavRequest(request))
                continue;
            if (request.method != "PROPFIND")
                others += 1;
            else
                (isAccountRequest(request) ? listings : shareTable) += 1;
        }
        brindle::bench::recordSample(kOtherRequests, others / kFileCount);
        brindle::bench::recordSample(kListingsPerFolder, listings / tree().folderCount);
        brindle::bench::recordSample(kShareTableListings, shareTable);
        if (client.events->count("endItemChanged") != changed || !client.queuesEmpty()) {
            state.SkipWithError("the full diff of an unchanged tree changed something");
            break;
        }
        if (!noFailure(state, client))
            break;
    }
}
BENCHMARK(BM_FullDiffUnchanged)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(kRepetitions);

// The floor: `find` over the sync folder, then the test server's own time for the listings (the
// same PROPFINDs from one Python connection).
void BM_FindAndListings(benchmark::State& state) {
    if (!usable(state))
        return;
    const std::string port = std::to_string(testServer().httpPort());
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!brindle::bench::runProgram({kFind, tree().client->syncDir, "-printf", kFindFormat})) {
            state.SkipWithError("find failed");
            break;
        }
        const double found = secondsSince(start);
        double listed = 0;
        if (!brindle::bench::readTimedReference(state,
                                                {kPython, kPythonScript, "--user", kUser, "--password", kPassword,
                                                 "list", port, tree().client->syncDir, kAccountRoot},
                                                listed))
            break;
        state.SetIterationTime(found + listed);
        brindle::bench::recordSample(kFindTime, found);
        brindle::bench::recordSample(kListingTime, listed);
    }
}
BENCHMARK(BM_FindAndListings)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(kRepetitions);

BRINDLE_BENCH_COMPARE({"full diff of 100,000 unchanged files / find -printf + test server's listings, time",
                       "BM_FullDiffUnchanged", "BM_FindAndListings", brindle::bench::RatioKind::Time,
                       brindle::bench::atMost(kTargetRatio)});
BRINDLE_BENCH_MORE_ROUNDS(kMoreRounds, kMoreRoundsSeconds);
BRINDLE_BENCH_FIGURE({"full diff of 100,000 unchanged files, whole", "BM_FullDiffUnchanged", "ms", 1e3,
                      brindle::bench::noTarget()});
BRINDLE_BENCH_FIGURE({"full diff of 100,000 unchanged files, diff thread's processor time per file", kProcessorTime,
                      "us", 1e6, brindle::bench::noTarget()});
BRINDLE_BENCH_FIGURE({"full diff of 100,000 unchanged files, local walk", kLocalWalk, "ms", 1e3,
                      brindle::bench::noTarget()});
BRINDLE_BENCH_FIGURE({"full diff of 100,000 unchanged files, server walk", kServerWalk, "ms", 1e3,
                      brindle::bench::noTarget()});
BRINDLE_BENCH_FIGURE({"full diff of 100,000 unchanged files, find -printf over the tree", kFindTime, "ms", 1e3,
                      brindle::bench::noTarget()});
BRINDLE_BENCH_FIGURE({"full diff of 100,000 unchanged files, test server's listings (http.client)", kListingTime,
                      "ms", 1e3, brindle::bench::noTarget()});
BRINDLE_BENCH_FIGURE({"full diff: requests other than PROPFIND per unchanged file", kOtherRequests, "requests", 1,
                      brindle::bench::atMost(0)});
BRINDLE_BENCH_FIGURE({"full diff: PROPFIND requests per folder", kListingsPerFolder, "requests", 1,
                      brindle::bench::atMost(1)});
BRINDLE_BENCH_FIGURE({"full diff: PROPFIND requests of the share table, per pass", kShareTableListings, "requests",
                      1, brindle::bench::noTarget()});

}  // namespace
