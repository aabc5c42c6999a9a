// A full diff of an unchanged tree of 100,000 files (100 folders of 1,000) through the runtime's own
// diff pool, local module and server module against the test server, once the first sync paired
// every file: the walk of the sync folder against the journal, then the walk of the server's
// listings against it, on this thread while the pool's own thread is stopped. Targets: the whole
// under 2 s; no request but one PROPFIND per folder (no GET, HEAD or PUT for an unchanged file); the
// share table's own listings, a few a pass whatever the tree holds, are shown apart.
// The server's share is shown apart, beside the same PROPFINDs sent by one Python http.client
// connection (bench/webdav/small_files.py), which is the test server's own listing time.
#include "bench/e2e/E2ESync.h"

#include "bench/support/BenchComparison.h"
#include "bench/support/BenchProcess.h"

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
constexpr double kTargetMs = 2000;
constexpr const char* kLocalWalk = "full diff: local walk";
constexpr const char* kServerWalk = "full diff: server walk";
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
            const auto start = std::chrono::steady_clock::now();
            pool.refreshFilesJournal(client.runtime->localModule());
            const double local = secondsSince(start);
            const auto serverStart = std::chrono::steady_clock::now();
            pool.refreshModuleFilesJournal(server);
            const double remote = secondsSince(serverStart);
            client.runtime->context()->files()->cleanup();
            state.SetIterationTime(secondsSince(start));
            brindle::bench::recordSample(kLocalWalk, local);
            brindle::bench::recordSample(kServerWalk, remote);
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

// The test server's own time for the listings: the same PROPFINDs from one Python connection.
void BM_PythonListings(benchmark::State& state) {
    if (!usable(state))
        return;
    const std::string port = std::to_string(testServer().httpPort());
    for (auto _ : state) {
        if (!brindle::bench::runTimedReference(state, {kPython, kPythonScript, "--user", kUser, "--password", kPassword,
                                                       "list", port, tree().client->syncDir, kAccountRoot}))
            break;
    }
}
BENCHMARK(BM_PythonListings)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(kRepetitions);

BRINDLE_BENCH_FIGURE({"full diff of 100,000 unchanged files, whole", "BM_FullDiffUnchanged", "ms", 1e3,
                      brindle::bench::atMost(kTargetMs)});
BRINDLE_BENCH_FIGURE({"full diff of 100,000 unchanged files, local walk", kLocalWalk, "ms", 1e3,
                      brindle::bench::noTarget()});
BRINDLE_BENCH_FIGURE({"full diff of 100,000 unchanged files, server walk", kServerWalk, "ms", 1e3,
                      brindle::bench::noTarget()});
BRINDLE_BENCH_FIGURE({"full diff of 100,000 unchanged files, test server's listings (http.client)",
                      "BM_PythonListings", "ms", 1e3, brindle::bench::noTarget()});
BRINDLE_BENCH_FIGURE({"full diff: requests other than PROPFIND per unchanged file", kOtherRequests, "requests", 1,
                      brindle::bench::atMost(0)});
BRINDLE_BENCH_FIGURE({"full diff: PROPFIND requests per folder", kListingsPerFolder, "requests", 1,
                      brindle::bench::atMost(1)});
BRINDLE_BENCH_FIGURE({"full diff: PROPFIND requests of the share table, per pass", kShareTableListings, "requests",
                      1, brindle::bench::noTarget()});

}  // namespace
